#pragma once

#include <QList>
#include <QWidget>

namespace velkora::app {

// How the application behaves without windows: it keeps running when the last window is
// closed (tray and server stay), and a reopen (launching it again) brings every window
// to the front when none is visible. UI thread only.
class AppDelegate {
 public:
  // False: closing the last window does not end the application.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  // With no visible window, every window of `windows` (in its order) is brought
  // forward; with one visible, nothing changes. True in both cases.
  static bool applicationShouldHandleReopen(const QList<QWidget*>& windows, bool hasVisibleWindows);

  // Whether one of `windows` is shown and not minimized. Pass the application's own
  // windows only: toolkit helpers such as the X11 tray icon are top-level widgets too.
  static bool hasVisibleWindows(const QList<QWidget*>& windows);
  // Shows `window`, restoring it when minimized (show() alone leaves it minimized), then
  // raises and activates it.
  static void bringForward(QWidget* window);
};

}  // namespace velkora::app

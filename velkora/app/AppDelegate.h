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
  // With no visible window, every application window (in `windows`' order) is shown,
  // raised and activated; with one visible, nothing changes. True in both cases.
  static bool applicationShouldHandleReopen(const QList<QWidget*>& windows, bool hasVisibleWindows);

  // The application's own windows (not menus, tooltips or dialogs), in creation order.
  static QList<QWidget*> applicationWindows();
  static bool hasVisibleWindows(const QList<QWidget*>& windows);
};

}  // namespace velkora::app

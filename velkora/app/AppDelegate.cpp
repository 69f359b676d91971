/*
 * Brings the application's windows back when it is launched again with none visible. Minimized
 * windows count as not visible; the caller gets the flag from hasVisibleWindows() and passes it
 * in.
 */
#include "velkora/app/AppDelegate.h"

namespace velkora::app {

bool AppDelegate::applicationShouldHandleReopen(const QList<QWidget*>& windows,
                                                bool hasVisibleWindows) {
  if (!hasVisibleWindows) {
    for (QWidget* window : windows) bringForward(window);
  }
  return true;
}

bool AppDelegate::hasVisibleWindows(const QList<QWidget*>& windows) {
  for (QWidget* window : windows) {
    // Qt still reports a minimized window as visible, so both tests are needed.
    if (window->isVisible() && !window->isMinimized()) return true;
  }
  return false;
}

void AppDelegate::bringForward(QWidget* window) {
  // Only the minimized flag is cleared: a maximized window comes back maximized.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  // Raised in list order, so the last window tends to end on top.
  window->raise();
  window->activateWindow();
}

}  // namespace velkora::app

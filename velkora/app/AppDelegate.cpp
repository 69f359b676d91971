#include "velkora/app/AppDelegate.h"

#include <QApplication>

namespace velkora::app {

bool AppDelegate::applicationShouldHandleReopen(const QList<QWidget*>& windows,
                                                bool hasVisibleWindows) {
  if (!hasVisibleWindows) {
    for (QWidget* window : windows) {
      window->show();
      window->raise();
      window->activateWindow();
    }
  }
  return true;
}

QList<QWidget*> AppDelegate::applicationWindows() {
  QList<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowType() == Qt::Window) windows.push_back(widget);
  }
  return windows;
}

bool AppDelegate::hasVisibleWindows(const QList<QWidget*>& windows) {
  for (QWidget* window : windows) {
    if (window->isVisible() && !window->isMinimized()) return true;
  }
  return false;
}

}  // namespace velkora::app

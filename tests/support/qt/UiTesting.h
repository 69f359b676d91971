#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <functional>

namespace halvex::testing {

// Processes events until `done` holds or ten seconds pass; true when it holds.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  return true;
}

// Shows `window` as the active window, so that its widgets can take focus.
inline bool showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace halvex::testing

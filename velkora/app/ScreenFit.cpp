#include "velkora/app/ScreenFit.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace velkora::app {
namespace {

// A window manager frames a new window within moments; one that has not done so by
// then never will (there is none), and later moves are the user's.
constexpr int kFrameWaitMs = 3000;

QMargins frameOf(const QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

}  // namespace

ScreenFit::ScreenFit(QWidget* window) : QObject(window), window_(window) {
  window_->installEventFilter(this);
}

void ScreenFit::fit(QMargins frame, bool placed) {
  const QScreen* screen = window_->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize room = area.size().shrunkBy(frame);
  const QSize size = window_->size()
                         .boundedTo(room)
                         .expandedTo(window_->minimumSizeHint())
                         .expandedTo(window_->minimumSize());
  if (size != window_->size()) window_->resize(size);
  if (!placed) return;
  // Where the frame passes an edge it comes in; where it cannot fit, its top left
  // corner (the title bar and the window's menu) stays on the screen.
  const QSize outer = size.grownBy(frame);
  QPoint corner = window_->frameGeometry().topLeft();
  corner.setX(std::max(area.left(), std::min(corner.x(), area.right() + 1 - outer.width())));
  corner.setY(std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - outer.height())));
  if (corner != window_->frameGeometry().topLeft()) window_->move(corner);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Show:
      if (window_->isMaximized() || window_->isFullScreen()) break;
      fit(frame_, false);
      awaitingFrame_ = true;
      QTimer::singleShot(kFrameWaitMs, this, [this] { awaitingFrame_ = false; });
      break;
    case QEvent::Move:
    case QEvent::Resize:
      if (awaitingFrame_ && !frameOf(window_).isNull()) {
        awaitingFrame_ = false;
        frame_ = frameOf(window_);
        fit(frame_, true);
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velkora::app

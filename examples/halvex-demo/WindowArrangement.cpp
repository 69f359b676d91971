#include "examples/halvex-demo/WindowArrangement.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "halvex/ui/WindowPlacement.h"

namespace halvex::demo {

namespace {

QSize grownBy(QSize size, const QMargins& frame) {
  return size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

// The frame's size: the window's own size bounded by `bound`, never below its minimum.
QSize frameSizeWithin(const WindowFrame& window, QSize bound) {
  return grownBy(window.size, window.frame)
      .boundedTo(bound)
      .expandedTo(grownBy(window.minimum, window.frame));
}

WindowFrame frameOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return {window.size(), window.minimumSize().expandedTo(window.minimumSizeHint()),
          handle ? handle->frameMargins() : QMargins()};
}

bool isFramed(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle && !handle->frameMargins().isNull();
}

bool isExposed(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle && handle->isExposed();
}

// Waits, on a timer owned by the first window, for both windows to be shown
// and framed, then arranges them once.
class ArrangeOnceFramed final : public QObject {
 public:
  ArrangeOnceFramed(QWidget& first, QWidget& second, int gap)
      : QObject(&first), first_(&first), second_(&second), gap_(gap) {
    started_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { check(); });
    timer_.start(kPoll);
  }

 private:
  // How often the windows are looked at while waiting.
  static constexpr int kPoll = 10;
  // How long a frame may follow the windows' showing before they are
  // arranged without one.
  static constexpr qint64 kFrameGrace = 300;
  // How long the windows may take to show at all.
  static constexpr qint64 kShowLimit = 10000;

  void check() {
    if (!first_ || !second_ || started_.elapsed() > kShowLimit) {
      deleteLater();
      return;
    }
    if (!isExposed(*first_) || !isExposed(*second_)) return;
    if (!exposed_.isValid()) exposed_.start();
    if ((isFramed(*first_) && isFramed(*second_)) || exposed_.elapsed() >= kFrameGrace) {
      timer_.stop();
      if (const QScreen* screen = first_->screen()) {
        arrangeSideBySide(*first_, *second_, screen->availableGeometry(), gap_);
      }
      deleteLater();
    }
  }

  QPointer<QWidget> first_;
  QPointer<QWidget> second_;
  int gap_;
  QTimer timer_;
  QElapsedTimer started_;
  QElapsedTimer exposed_;
};

}  // namespace

SideBySide arrangedSideBySide(const WindowFrame& first, const WindowFrame& second,
                              const QRect& available, int gap) {
  const QSize secondFrame = frameSizeWithin(second, available.size());
  // What is left across for the first window, though never below its minimum.
  const int room = available.width() - gap - secondFrame.width();
  const QRect firstPlaced(available.topLeft(),
                          frameSizeWithin(first, QSize(room, available.height())));
  const QRect secondPlaced = placeBeside(firstPlaced, secondFrame, available, gap);
  return {firstPlaced.marginsRemoved(first.frame), secondPlaced.marginsRemoved(second.frame)};
}

void arrangeSideBySide(QWidget& first, QWidget& second, const QRect& available, int gap) {
  const SideBySide placed = arrangedSideBySide(frameOf(first), frameOf(second), available, gap);
  first.setGeometry(placed.first);
  second.setGeometry(placed.second);
}

void arrangeSideBySideOnceFramed(QWidget& first, QWidget& second, int gap) {
  new ArrangeOnceFramed(first, second, gap);
}

}  // namespace halvex::demo

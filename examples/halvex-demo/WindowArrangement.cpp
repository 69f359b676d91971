#include "examples/halvex-demo/WindowArrangement.h"

#include <QWidget>
#include <algorithm>

#include "halvex/ui/WindowPlacement.h"

namespace halvex::demo {

namespace {

// The window-manager frame around a window's contents, as a size.
QSize frameOf(const QWidget& window) {
  return window.frameGeometry().size() - window.geometry().size();
}

// Resizes `window` so that its frame is at most `bound`.
void fitFrameInto(QWidget& window, QSize bound) {
  const QSize contents = (bound - frameOf(window)).boundedTo(window.size());
  window.resize(contents.expandedTo(window.minimumSize()));
}

}  // namespace

void arrangeSideBySide(QWidget& first, QWidget& second, const QRect& available, int gap) {
  fitFrameInto(second, available.size());
  const int room = available.width() - gap - second.frameGeometry().width();
  const int firstMinimum =
      std::max(first.minimumWidth(), first.minimumSizeHint().width()) + frameOf(first).width();
  fitFrameInto(first, QSize(std::max(room, firstMinimum), available.height()));
  first.move(available.topLeft());
  const QRect placed =
      placeBeside(first.frameGeometry(), second.frameGeometry().size(), available, gap);
  second.move(placed.topLeft());
}

}  // namespace halvex::demo

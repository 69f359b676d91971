#pragma once

#include <QRect>
#include <QSize>

namespace halvex {

// Where a window whose frame is `size` goes beside the window whose frame is
// `anchor`: to its right, else to its left, `gap` apart, top edges aligned;
// when neither side has room, on the side with more room, as far out as
// `available` (the screen's free area) allows. The result lies within
// `available` and is no larger than it.
QRect placeBeside(const QRect& anchor, QSize size, const QRect& available, int gap);

}  // namespace halvex

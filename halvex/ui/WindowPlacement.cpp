#include "halvex/ui/WindowPlacement.h"

#include <algorithm>

namespace halvex {

// Tries the right, then the left, then the roomier side, after shrinking the size so that the
// clamp's bounds stay ordered. QRect::right() is the last pixel inside, hence the + 1: an anchor
// at x 100, 300 wide, with gap 10 puts the window at 410.
QRect placeBeside(const QRect& anchor, QSize size, const QRect& available, int gap) {
  size = size.boundedTo(available.size());
  const int top = std::clamp(anchor.top(), available.top(), available.bottom() + 1 - size.height());
  const int right = anchor.right() + 1 + gap;
  if (right + size.width() <= available.right() + 1) return {QPoint(right, top), size};
  const int left = anchor.left() - gap - size.width();
  if (left >= available.left()) return {QPoint(left, top), size};
  const int roomRight = available.right() - anchor.right();
  const int roomLeft = anchor.left() - available.left();
  const int x = roomRight >= roomLeft ? available.right() + 1 - size.width() : available.left();
  return {QPoint(x, top), size};
}

}  // namespace halvex

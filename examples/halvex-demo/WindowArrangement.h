#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace halvex::demo {

// A top-level window as an arrangement sees it: the size of its contents, the
// smallest size its contents take, and the frame the window manager draws
// around them (none without a window manager).
struct WindowFrame {
  QSize size;
  QSize minimum;
  QMargins frame;
};

// Where two windows go, as the geometry of their contents.
struct SideBySide {
  QRect first;
  QRect second;
};

// Puts two windows side by side within `available` (the screen's free area),
// frames included: `first` at its top left and `second` beside it, `gap`
// apart. When both do not fit across, `first` gives up width down to its
// minimum; when they still do not fit, `second` overlaps it as little as the
// screen allows. Neither grows, and neither is left taller than `available`
// unless its minimum is; `first` and both frames' top edges always lie within
// `available` when their minimum sizes fit it.
SideBySide arrangedSideBySide(const WindowFrame& first, const WindowFrame& second,
                              const QRect& available, int gap);

// Applies arrangedSideBySide() to two shown windows, with the frames their
// window manager gave them.
void arrangeSideBySide(QWidget& first, QWidget& second, const QRect& available, int gap);

// Arranges two windows side by side on the available area of `first`'s
// screen once both are shown and framed: a window manager places and frames
// a window only after it is shown, and positions given before that are
// measured without the frame (or overridden). Where no frame comes within a
// moment of both windows being shown (no window manager, or one that draws
// none), they are arranged without one. Call right after showing both; the
// windows must outlive the wait or be destroyed with `first` (the waiting is
// owned by it).
void arrangeSideBySideOnceFramed(QWidget& first, QWidget& second, int gap);

}  // namespace halvex::demo

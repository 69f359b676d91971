#pragma once

#include <QRect>

class QWidget;

namespace halvex::demo {

// Puts two top-level windows side by side within `available` (the screen's
// free area), `first` at its top left and `second` beside it, `gap` apart.
// When both do not fit across, `first` gives up width down to its minimum;
// when they still do not fit, `second` overlaps it as little as the screen
// allows. Neither is left taller than `available`. Frames as the windows
// report them count (call after showing, when a window manager adds them).
void arrangeSideBySide(QWidget& first, QWidget& second, const QRect& available, int gap);

}  // namespace halvex::demo

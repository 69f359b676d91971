#pragma once

#include <QIcon>

namespace velkora::app {

// The application's own symbol (desktop/velkora.svg, built in): a screen joined by a short
// stem to a line below it, dark strokes over a light halo so that it shows on dark and
// light panels alike, at the usual tray and window sizes. The installed menu icon is
// rendered from the same file.
QIcon makeAppIcon();

}  // namespace velkora::app

#pragma once

#include <QIcon>

namespace velkora::app {

// The application's own symbol: a rectangle joined by a short stem to a line below it,
// drawn in `color` at the usual tray and window sizes.
QIcon makeAppIcon(const QColor& color = QColor(40, 40, 40));

}  // namespace velkora::app

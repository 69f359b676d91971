#pragma once

#include "halvex/calc/HXDisplay.h"

class QWidget;

namespace halvex {

// An HXDisplay that draws its screen as a widget: the toolkit half the
// calculator logic never sees. Used on the UI thread only.
class HXWidgetDisplay : public HXDisplay {
 public:
  // A new widget showing the screen; the caller owns it (give it a parent).
  virtual QWidget* view() = 0;
};

// A new widget showing `display`, owned by the caller; null when the display
// draws no widget.
inline QWidget* viewOf(HXDisplay& display) {
  auto* drawn = dynamic_cast<HXWidgetDisplay*>(&display);
  return drawn ? drawn->view() : nullptr;
}

}  // namespace halvex

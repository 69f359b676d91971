#pragma once

#include "halvex/calc/HXKeyboard.h"

class QWidget;

namespace halvex {

// An HXKeyboard that draws its keys as a widget: the toolkit half the
// calculator logic never sees. Used on the UI thread only.
class HXWidgetKeyboard : public HXKeyboard {
 public:
  // A new widget showing the keys; the caller owns it (give it a parent).
  virtual QWidget* keyboardView() = 0;
};

// A new widget showing `keyboard`'s keys, owned by the caller; null when the
// keyboard draws no widget.
inline QWidget* keyboardViewOf(HXKeyboard& keyboard) {
  auto* drawn = dynamic_cast<HXWidgetKeyboard*>(&keyboard);
  return drawn ? drawn->keyboardView() : nullptr;
}

}  // namespace halvex

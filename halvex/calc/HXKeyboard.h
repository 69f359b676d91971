#pragma once

#include <optional>
#include <string>

#include "halvex/calc/CalcBtn.h"
#include "halvex/calc/HXAutomataState.h"
#include "halvex/calc/HXInputKey.h"
#include "halvex/calc/HXKeyboardEventDelegate.h"

namespace halvex {

// A calculator's keys: reports presses to its delegate and adapts to the value
// and state the host shows. Drawing the keys is the toolkit's half
// (HXWidgetKeyboard in halvex/ui), so the logic holds a keyboard without
// seeing a widget type. Used on the UI thread only.
class HXKeyboard {
 public:
  virtual ~HXKeyboard() = default;

  // Not owned: must outlive the keyboard, or be replaced before it goes away.
  virtual HXKeyboardEventDelegate& delegate() const = 0;
  virtual void setDelegate(HXKeyboardEventDelegate& delegate) = 0;

  // The text the host displays and the automaton's state after a step.
  virtual void onUpdateValue(const std::string& value, const HXAutomataState& state) = 0;
  // The pending operator to highlight; none highlights no key.
  virtual void onHighlightOperation(const std::optional<HXInputKey>& op) = 0;
  // The key shown in the tip position.
  virtual CalcBtn getTipOption() const = 0;
};

}  // namespace halvex

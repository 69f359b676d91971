#pragma once

#include <string>

#include "halvex/calc/HXAutomataState.h"
#include "halvex/calc/HXDisplayEventDelegate.h"

namespace halvex {

// A calculator's screen as the logic sees it: what the host reports to it.
// Drawing the screen is the toolkit's half (HXWidgetDisplay in halvex/ui).
// Used on the UI thread only.
class HXDisplay {
 public:
  virtual ~HXDisplay() = default;

  // Optional and not owned: must outlive the display, or be replaced first.
  virtual HXDisplayEventDelegate* delegate() const = 0;
  virtual void setDelegate(HXDisplayEventDelegate* delegate) = 0;

  // What the host shows after a step; a display may ignore either.
  virtual void onUpdateValue(const std::string& value) = 0;
  virtual void onUpdateState(const HXAutomataState& state) = 0;
  // The host cleared the calculator.
  virtual void onReset() = 0;
};

}  // namespace halvex

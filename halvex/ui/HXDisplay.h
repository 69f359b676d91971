#pragma once

#include <string>

#include "halvex/calc/HXAutomataState.h"
#include "halvex/calc/HXDisplayEventDelegate.h"

class QWidget;

namespace halvex {

// A calculator's screen. Used on the UI thread only.
class HXDisplay {
 public:
  virtual ~HXDisplay() = default;

  // Optional and not owned: must outlive the display, or be replaced first.
  virtual HXDisplayEventDelegate* delegate() const = 0;
  virtual void setDelegate(HXDisplayEventDelegate* delegate) = 0;

  // What the host shows after a step; a display may ignore either.
  virtual void onUpdateValue(const std::string& value) = 0;
  virtual void onUpdateState(const HXAutomataState& state) = 0;
  // A new widget showing the screen; the caller owns it (give it a parent).
  virtual QWidget* view() = 0;
  // The host cleared the calculator.
  virtual void onReset() = 0;
};

}  // namespace halvex

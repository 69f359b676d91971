#pragma once

#include "halvex/calc/HXInputKey.h"

namespace halvex {

// Receives what a keyboard's user does. Called on the user-interface thread.
class HXKeyboardEventDelegate {
 public:
  virtual ~HXKeyboardEventDelegate() = default;
  // Once per tap, with the press of the tapped key.
  virtual void onKeyPressed(const HXInputKey& key) = 0;
  // A press held down. No keyboard of this library reports it; does nothing
  // unless overridden.
  virtual void onKeyLongPressed(const HXInputKey& key) { (void)key; }
};

}  // namespace halvex

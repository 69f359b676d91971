#pragma once

namespace halvex {

// The kind of one key press, as the automaton dispatches on it.
enum class HXInputType {
  num,       // a digit
  op,        // a binary operator
  dp,        // the decimal point
  negative,  // sign change
  percent,   // divide by 100
  execute,   // "="
  back,      // delete the last character
  allClear,  // "AC"
  clear,     // "C"
  tip,
  none,  // no key of the keypad; for hosts that feed other input
};

}  // namespace halvex

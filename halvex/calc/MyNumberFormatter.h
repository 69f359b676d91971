#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Turns a number being typed into display text: groups the integer digits in
// the current locale's way but keeps what follows the point exactly as typed
// (trailing zeros and a trailing point included), so text can be formatted
// again after every keystroke. Texts that are not numbers come back
// unchanged; a text with a point that does not split into two pieces gives
// "Error". Never fails; thread-safe (reads ICU's default locale).
class MyNumberFormatter {
 public:
  MyNumberFormatter() = delete;

  static std::string format(std::string_view text);
};

}  // namespace halvex

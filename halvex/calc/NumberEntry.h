#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// What a number field holds after an edit: the text to show and the number
// that text stands for. The text is read in the current locale (its grouping
// separators ignored, its decimal separator or "." as the point) and is taken
// only when it is a number being typed: an optional leading "-", digits and at
// most one point. Empty text and the partial entries "-", "." and "-." stand
// for 0 and are kept as typed (with the formatter's "0." for a lone point), so
// the next key continues them. Digits beyond 15 significant ones, which a
// double would no longer hold exactly, are refused, as is anything else (a
// letter, a second point or sign, an exponent).
//
// Thread-safe (reads ICU's default locale).
struct NumberEntry {
  static constexpr int kMaxSignificantDigits = 15;

  std::string text;      // as MyNumberFormatter shows it; empty for an empty field
  double value = 0;      // 0 for empty or partial text
  bool partial = false;  // empty, or no digit yet

  // The entry for `typed`; none when the edit is refused.
  static std::optional<NumberEntry> read(std::string_view typed);
};

}  // namespace halvex

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// Formats numbers as text in the current locale (ICU's default locale, read
// at each call) with fixed settings: decimal notation, never scientific.
// Immutable and thread-safe, as long as nobody changes ICU's default locale
// concurrently.
class LocaleNumberFormat {
 public:
  enum class Rounding {
    halfEven,  // a half goes to the even neighbour
    halfUp,    // a half goes away from zero
  };
  struct Options {
    bool grouping = true;  // the locale's grouping separators, or none
    int minFractionDigits = 0;
    int maxFractionDigits = 0;
    Rounding rounding = Rounding::halfEven;
  };

  explicit LocaleNumberFormat(const Options& options) : options_(options) {}

  // UTF-8 text, e.g. "1,234.5" or "∞"; none when the formatter gives no text.
  std::optional<std::string> format(double value) const;

  // The current locale's decimal separator as UTF-8 text, e.g. "," in German.
  static std::string decimalSeparator();
  // The current locale's grouping separator as UTF-8 text, e.g. "." in
  // German or U+202F in French.
  static std::string groupingSeparator();
  // `text` with every decimal separator of the current locale replaced by
  // ".", the form the C-locale conversions read ("0,5" -> "0.5" in German).
  static std::string withPointAsSeparator(std::string_view text);

 private:
  Options options_;
};

}  // namespace halvex

#include "halvex/calc/MyNumberFormatter.h"

#include <vector>

#include "halvex/calc/CLocaleNumber.h"
#include "halvex/calc/LocaleNumberFormat.h"

namespace halvex {

namespace {

std::string formatted(double value, int maxFractionDigits) {
  const LocaleNumberFormat format({.grouping = true,
                                   .minFractionDigits = 0,
                                   .maxFractionDigits = maxFractionDigits,
                                   .rounding = LocaleNumberFormat::Rounding::halfUp});
  return format.format(value).value_or("0");
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find(separator, start);
    if (stop == std::string_view::npos) stop = text.size();
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

// A lone sign ("-" of "-.5") or a negative zero reads as 0, which the
// formatter shows unsigned; the typed sign is put back, so that the text
// agrees with the number it stands for (-0.5 for "-.5").
std::string keepTypedSign(std::string shown, double value, std::string_view typed) {
  if (value == 0 && !typed.empty() && typed.front() == '-' && shown.rfind('-', 0) != 0)
    shown.insert(0, "-");
  return shown;
}

}  // namespace

std::string MyNumberFormatter::format(std::string_view typed) {
  const std::string separator = LocaleNumberFormat::decimalSeparator();
  // The locale's own decimal separator counts as the typed point, so that
  // "1234,5" typed in German is the number 1234.5; the point itself still
  // counts, since the keypad and the C-locale texts of numbers use it.
  const std::string normalised = LocaleNumberFormat::withPointAsSeparator(typed);
  const std::string_view text = normalised;
  const double value = parseCLocaleNumber(text).value_or(0);
  const bool endsWithPoint = !text.empty() && text.back() == '.';
  // Zero-valued text is left as typed so that "0.0" or "00" survive the next
  // keystroke; only "0." and "." go on to be normalised below.
  if (value == 0 && (!endsWithPoint || text.empty())) return std::string(typed);
  if (text == "Error") return "Error";
  if (endsWithPoint) return keepTypedSign(formatted(value, 8), value, text) + separator;
  if (text.find('.') == std::string_view::npos) return formatted(value, 0);
  const auto pieces = nonEmptyPieces(text, '.');
  if (pieces.size() != 2) return "Error";
  const double integer = parseCLocaleNumber(pieces[0]).value_or(0);
  return keepTypedSign(formatted(integer, 8), integer, pieces[0]) + separator +
         std::string(pieces[1]);
}

}  // namespace halvex

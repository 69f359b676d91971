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

}  // namespace

std::string MyNumberFormatter::format(std::string_view text) {
  const double value = parseCLocaleNumber(text).value_or(0);
  const bool endsWithPoint = !text.empty() && text.back() == '.';
  // Zero-valued text is left as typed so that "0.0" or "00" survive the next
  // keystroke; only "0." and "." go on to be normalised below.
  if (value == 0 && (!endsWithPoint || text.empty())) return std::string(text);
  if (text == "Error") return "Error";
  if (endsWithPoint) return formatted(value, 8) + ".";
  if (text.find('.') == std::string_view::npos) return formatted(value, 0);
  const auto pieces = nonEmptyPieces(text, '.');
  if (pieces.size() != 2) return "Error";
  return formatted(parseCLocaleNumber(pieces[0]).value_or(0), 8) + "." + std::string(pieces[1]);
}

}  // namespace halvex

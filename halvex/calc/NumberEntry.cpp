/*
 * Decides whether an edit to a number field is accepted. The typed text loses its grouping
 * separators, then a copy with "." as the decimal point is scanned character by character. Only
 * text that passes goes on, the ungrouped text to the formatter for display and the copy to the
 * parser for the value.
 */
#include "halvex/calc/NumberEntry.h"

#include <cctype>

#include "halvex/calc/CLocaleNumber.h"
#include "halvex/calc/LocaleNumberFormat.h"
#include "halvex/calc/MyNumberFormatter.h"

namespace halvex {

namespace {

std::string withoutGrouping(std::string_view typed) {
  const std::string grouping = LocaleNumberFormat::groupingSeparator();
  std::string text(typed);
  for (std::size_t at = text.find(grouping); at != std::string::npos;
       at = text.find(grouping, at)) {
    text.erase(at, grouping.size());
  }
  return text;
}

}  // namespace

std::optional<NumberEntry> NumberEntry::read(std::string_view typed) {
  std::string text = withoutGrouping(typed);
  const std::string plain = LocaleNumberFormat::withPointAsSeparator(text);
  bool point = false;
  int significant = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    // A "-" further on falls through to the digit test and refuses the edit.
    if (c == '-' && i == 0) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Leading zeros, before or after the point, hold no precision.
    if (c != '0' || significant > 0) ++significant;
  }
  // "0.0012" counts 2 digits, but "1.00" counts 3, as zeros after the first nonzero digit count.
  if (significant > kMaxSignificantDigits) return std::nullopt;
  NumberEntry entry;
  entry.partial = plain.find_first_of("0123456789") == std::string::npos;
  // A point typed first reads as "0.", which the formatter knows how to keep.
  if (const std::size_t sign = plain.starts_with('-') ? 1 : 0; plain.compare(sign, 1, ".") == 0)
    text.insert(sign, "0");
  entry.text = MyNumberFormatter::format(text);
  // For "-." the inserted 0 is only in text, so the entry stays partial with value 0.
  if (!entry.partial) entry.value = parseCLocaleNumber(plain).value_or(0);
  return entry;
}

}  // namespace halvex

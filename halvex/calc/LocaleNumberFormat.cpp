#include "halvex/calc/LocaleNumberFormat.h"

#include <vector>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace halvex {

namespace {

bool sameOptions(const LocaleNumberFormat::Options& a, const LocaleNumberFormat::Options& b) {
  return a.grouping == b.grouping && a.minFractionDigits == b.minFractionDigits &&
         a.maxFractionDigits == b.maxFractionDigits && a.rounding == b.rounding;
}

// Building an ICU formatter costs far more than using one, and the calculator
// formats after nearly every key; each thread keeps the few it has built,
// keyed by settings and locale so that a locale change is picked up.
const icu::number::LocalizedNumberFormatter& formatterFor(const LocaleNumberFormat::Options& options) {
  struct Entry {
    LocaleNumberFormat::Options options;
    icu::Locale locale;
    icu::number::LocalizedNumberFormatter formatter;
  };
  thread_local std::vector<Entry> cache;
  const icu::Locale& locale = icu::Locale::getDefault();
  for (const Entry& entry : cache) {
    if (sameOptions(entry.options, options) && entry.locale == locale) return entry.formatter;
  }
  constexpr std::size_t kMaxEntries = 16;
  if (cache.size() >= kMaxEntries) cache.clear();
  namespace number = icu::number;
  auto formatter =
      number::NumberFormatter::withLocale(locale)
          .grouping(options.grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF)
          .precision(number::Precision::minMaxFraction(options.minFractionDigits, options.maxFractionDigits))
          .roundingMode(options.rounding == LocaleNumberFormat::Rounding::halfUp ? UNUM_ROUND_HALFUP
                                                                                 : UNUM_ROUND_HALFEVEN);
  cache.push_back(Entry{options, locale, std::move(formatter)});
  return cache.back().formatter;
}

}  // namespace

std::optional<std::string> LocaleNumberFormat::format(double value) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatterFor(options_).formatDouble(value, status).toString(status);
  if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string LocaleNumberFormat::decimalSeparator() {
  struct Entry {
    icu::Locale locale;
    std::string separator;
  };
  thread_local std::optional<Entry> cached;
  const icu::Locale& locale = icu::Locale::getDefault();
  if (cached && cached->locale == locale) return cached->separator;
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  std::string separator;
  if (U_SUCCESS(status)) {
    symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
  }
  if (separator.empty()) separator = ".";
  cached = Entry{locale, separator};
  return separator;
}

}  // namespace halvex

/*
 * Formats doubles through ICU and supplies the locale's separators, which also let localized text
 * be turned back into point notation. Formatters and separators are cached per thread, so no
 * locking is needed. Both caches compare the stored locale with ICU's default on each call, so a
 * changed default takes effect at the next call.
 */
#include "halvex/calc/LocaleNumberFormat.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <vector>

namespace halvex {

namespace {

// Must compare every field of Options: one left out would let a formatter built for other settings
// be returned from the cache.
bool sameOptions(const LocaleNumberFormat::Options& a, const LocaleNumberFormat::Options& b) {
  return a.grouping == b.grouping && a.minFractionDigits == b.minFractionDigits &&
         a.maxFractionDigits == b.maxFractionDigits && a.rounding == b.rounding;
}

// Building an ICU formatter costs far more than using one, and the calculator
// formats after nearly every key; each thread keeps the few it has built,
// keyed by settings and locale so that a locale change is picked up.
const icu::number::LocalizedNumberFormatter& formatterFor(
    const LocaleNumberFormat::Options& options) {
  struct Entry {
    LocaleNumberFormat::Options options;
    icu::Locale locale;
    icu::number::LocalizedNumberFormatter formatter;
  };
  // The returned reference points into this vector, so it holds only until a later call on the
  // same thread adds or clears entries. format() uses it at once and does not keep it.
  thread_local std::vector<Entry> cache;
  const icu::Locale& locale = icu::Locale::getDefault();
  for (const Entry& entry : cache) {
    if (sameOptions(entry.options, options) && entry.locale == locale) return entry.formatter;
  }
  constexpr std::size_t kMaxEntries = 16;
  // Drops everything rather than the oldest entry; this bounds the memory when locales or settings
  // keep changing, at the price of rebuilding.
  if (cache.size() >= kMaxEntries) cache.clear();
  namespace number = icu::number;
  // Digits between the minimum and maximum appear only when needed: with 0 and 8, 0.5 gives "0.5"
  // and 1.0/3 gives "0.33333333".
  auto formatter = number::NumberFormatter::withLocale(locale)
                       .grouping(options.grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF)
                       .precision(number::Precision::minMaxFraction(options.minFractionDigits,
                                                                    options.maxFractionDigits))
                       .roundingMode(options.rounding == LocaleNumberFormat::Rounding::halfUp
                                         ? UNUM_ROUND_HALFUP
                                         : UNUM_ROUND_HALFEVEN);
  cache.push_back(Entry{options, locale, std::move(formatter)});
  return cache.back().formatter;
}

}  // namespace

std::optional<std::string> LocaleNumberFormat::format(double value) const {
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls pass the status along, so one check afterwards covers both formatting and
  // conversion.
  icu::UnicodeString text = formatterFor(options_).formatDouble(value, status).toString(status);
  if (U_FAILURE(status) || text.isEmpty()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

namespace {

// The locale's symbols, read once per thread and locale: formatting after
// every keystroke must not rebuild them.
std::string symbolOf(icu::DecimalFormatSymbols::ENumberFormatSymbol which, const char* fallback) {
  struct Entry {
    icu::Locale locale;
    std::string decimal;
    std::string grouping;
  };
  thread_local std::optional<Entry> cached;
  const icu::Locale& locale = icu::Locale::getDefault();
  if (!cached || !(cached->locale == locale)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale, status);
    Entry entry{locale, "", ""};
    if (U_SUCCESS(status)) {
      symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol)
          .toUTF8String(entry.decimal);
      symbols.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol)
          .toUTF8String(entry.grouping);
    }
    // Stored even when ICU failed, with empty symbols, so the fallback is used without another
    // attempt until the locale changes.
    cached = std::move(entry);
  }
  const std::string& symbol = which == icu::DecimalFormatSymbols::kDecimalSeparatorSymbol
                                  ? cached->decimal
                                  : cached->grouping;
  return symbol.empty() ? fallback : symbol;
}

}  // namespace

std::string LocaleNumberFormat::decimalSeparator() {
  return symbolOf(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, ".");
}

std::string LocaleNumberFormat::groupingSeparator() {
  return symbolOf(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, ",");
}

// Only decimal separators change; grouping stays, so German "1.234,5" becomes "1.234.5". The
// separator may take several bytes, hence the replacement by its size. It is never empty, because
// symbolOf falls back to "."; an empty one would match at every position.
std::string LocaleNumberFormat::withPointAsSeparator(std::string_view text) {
  const std::string separator = decimalSeparator();
  std::string out(text);
  if (separator == ".") return out;
  for (std::size_t at = out.find(separator); at != std::string::npos;
       at = out.find(separator, at + 1)) {
    out.replace(at, separator.size(), ".");
  }
  return out;
}

}  // namespace halvex

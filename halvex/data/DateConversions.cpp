#include "halvex/data/DateConversions.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace halvex::data {
namespace {

icu::Locale userLocale() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  std::string id = name ? name : "";
  // POSIX names carry a character set and a modifier ICU does not want.
  id = id.substr(0, id.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return icu::Locale("en_US_POSIX");
  icu::Locale locale = icu::Locale::createCanonical(id.c_str());
  return locale.isBogus() ? icu::Locale("en_US_POSIX") : locale;
}

UDate toUDate(Date date) {
  return static_cast<UDate>(
      std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromUDate(UDate value) {
  return Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(value))));
}

// A formatter for `pattern` in `locale`; with `utc`, in UTC on the proleptic
// Gregorian calendar (ISO 8601 dates), else in the user's time zone.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const char* pattern, const icu::Locale& locale,
                                                  bool utc) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                        locale, status);
  if (U_FAILURE(status)) return nullptr;
  if (utc) {
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                             icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
    format->adoptCalendar(calendar.release());
  } else {
    format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  }
  format->setLenient(false);
  return format;
}

std::string format(icu::SimpleDateFormat* formatter, Date date) {
  if (formatter == nullptr) return {};
  icu::UnicodeString text;
  formatter->format(toUDate(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<Date> parseWhole(icu::SimpleDateFormat* formatter, std::string_view text) {
  if (formatter == nullptr) return std::nullopt;
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  const UDate value = formatter->parse(unicode, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return fromUDate(value);
}

}  // namespace

std::string dateToUTCString(Date date) {
  auto formatter = makeFormat("yyyy-MM-dd'T'HH:mm:ss'Z'", icu::Locale("en_US_POSIX"), true);
  return format(formatter.get(), date);
}

std::string dateToLocalString(Date date, const std::optional<std::string>& pattern) {
  auto formatter =
      makeFormat(pattern ? pattern->c_str() : "yyyy-MM-dd h:mm a", userLocale(), false);
  return format(formatter.get(), date);
}

std::optional<Date> dateFromString(std::string_view text) {
  auto iso = makeFormat("yyyy-MM-dd'T'HH:mm:ssXXXXX", icu::Locale("en_US_POSIX"), true);
  if (auto date = parseWhole(iso.get(), text)) return date;
  auto day = makeFormat("yyyy-MM-dd", userLocale(), false);
  return parseWhole(day.get(), text);
}

}  // namespace halvex::data

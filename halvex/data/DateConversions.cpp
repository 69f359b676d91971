#include "halvex/data/DateConversions.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "halvex/data/LocalTimeZone.h"

namespace halvex::data {
namespace {

constexpr double kMillisPerDay = 86400.0 * 1000.0;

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

UDate toUDate(Date date) { return static_cast<UDate>(date.time_since_epoch().count()); }

std::optional<Date> fromUDate(UDate value) {
  // Far beyond any year a pattern reads, and inside what a Date holds.
  constexpr double kLimit = 1e17;
  if (!std::isfinite(value) || std::fabs(value) > kLimit) return std::nullopt;
  return Date(std::chrono::milliseconds(static_cast<std::int64_t>(value)));
}

// A strict formatter for `pattern` in `locale`, on that locale's calendar in
// `zone`.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const char* pattern, const icu::Locale& locale,
                                                  std::unique_ptr<icu::TimeZone> zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                        locale, status);
  if (U_FAILURE(status) || zone == nullptr) return nullptr;
  format->adoptTimeZone(zone.release());
  format->setLenient(false);
  return format;
}

// A strict formatter for an ISO 8601 `pattern`: UTC on the proleptic
// Gregorian calendar.
std::unique_ptr<icu::SimpleDateFormat> makeIsoFormat(const char* pattern) {
  const icu::Locale posix("en_US_POSIX");
  auto format =
      makeFormat(pattern, posix, std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone()));
  if (format == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), posix, status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
  calendar->setLenient(false);
  format->adoptCalendar(calendar.release());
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

// ICU's parser steps over white space before a number; neither pattern read
// here has any, so text holding some does not match whole.
bool hasWhiteSpace(const icu::UnicodeString& text) {
  for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_PATTERN_WHITE_SPACE)) return true;
  }
  return false;
}

std::optional<UDate> parseWhole(icu::SimpleDateFormat* formatter, std::string_view text) {
  if (formatter == nullptr) return std::nullopt;
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (hasWhiteSpace(unicode)) return std::nullopt;
  icu::ParsePosition position(0);
  const UDate value = formatter->parse(unicode, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string dateToUTCString(Date date) {
  auto formatter = makeIsoFormat("yyyy-MM-dd'T'HH:mm:ss'Z'");
  return format(formatter.get(), date);
}

std::string dateToLocalString(Date date, const std::optional<std::string>& pattern) {
  auto formatter = makeFormat(pattern ? pattern->c_str() : "yyyy-MM-dd h:mm a", userLocale(),
                              makeLocalTimeZone());
  return format(formatter.get(), date);
}

std::optional<Date> dateFromString(std::string_view text) {
  auto iso = makeIsoFormat("yyyy-MM-dd'T'HH:mm:ssXXXXX");
  if (auto instant = parseWhole(iso.get(), text)) return fromUDate(*instant);
  // The day is read in UTC, where every day starts at midnight; its start in
  // the user's zone is then found, also where the clocks skip midnight.
  auto day = makeFormat("yyyy-MM-dd", userLocale(),
                        std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone()));
  const auto midnight = parseWhole(day.get(), text);
  if (!midnight) return std::nullopt;
  auto zone = makeLocalTimeZone();
  return fromUDate(firstInstantAt(*zone, std::floor(*midnight / kMillisPerDay) * kMillisPerDay));
}

}  // namespace halvex::data

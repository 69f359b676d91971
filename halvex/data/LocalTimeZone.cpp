#include "halvex/data/LocalTimeZone.h"

#include <sys/stat.h>
#include <unicode/calendar.h>
#include <unicode/ucal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <typeinfo>

namespace halvex::data {
namespace {

constexpr double kMillisPerSecond = 1000.0;
constexpr double kMillisPerDay = 86400.0 * kMillisPerSecond;
constexpr double kSixHours = 6 * 3600.0 * kMillisPerSecond;

double totalOffset(const icu::TimeZone& zone, UDate instant) {
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone.getOffset(instant, false, raw, dst, status);
  return U_SUCCESS(status) ? raw + dst : 0;
}

// A zone whose offsets are those the C library gives for TZ. The C library
// tells the total offset and whether it is daylight time, not how the total
// splits; formatting needs only the total, so all of it counts as raw offset.
class CLibraryTimeZone final : public icu::TimeZone {
 public:
  explicit CLibraryTimeZone(const icu::UnicodeString& id) : icu::TimeZone(id) {}

  void getOffset(UDate date, UBool local, std::int32_t& rawOffset, std::int32_t& dstOffset,
                 UErrorCode& status) const override {
    if (U_FAILURE(status)) return;
    if (local) date = firstInstantAt(*this, date);
    rawOffset = static_cast<std::int32_t>(at(date).tm_gmtoff * kMillisPerSecond);
    dstOffset = 0;
  }

  std::int32_t getOffset(std::uint8_t era, std::int32_t year, std::int32_t month, std::int32_t day,
                         std::uint8_t /*dayOfWeek*/, std::int32_t millis,
                         UErrorCode& status) const override {
    using namespace std::chrono;
    // Era 0 is BC: its year 1 is year 0 of the proleptic count.
    const sys_days date{std::chrono::year(era == 0 ? 1 - year : year) /
                        std::chrono::month(static_cast<unsigned>(month + 1)) /
                        std::chrono::day(static_cast<unsigned>(day))};
    std::int32_t raw = 0, dst = 0;
    getOffset(date.time_since_epoch().count() * kMillisPerDay + millis, true, raw, dst, status);
    return raw + dst;
  }

  std::int32_t getOffset(std::uint8_t era, std::int32_t year, std::int32_t month, std::int32_t day,
                         std::uint8_t dayOfWeek, std::int32_t millis, std::int32_t /*monthLength*/,
                         UErrorCode& status) const override {
    return getOffset(era, year, month, day, dayOfWeek, millis, status);
  }

  // The offsets are the C library's, so there is nothing to set.
  void setRawOffset(std::int32_t) override {}

  std::int32_t getRawOffset() const override {
    return static_cast<std::int32_t>(totalOffset(*this, icu::Calendar::getNow()));
  }

  UBool useDaylightTime() const override { return daylight != 0; }

  UBool inDaylightTime(UDate date, UErrorCode& status) const override {
    return U_SUCCESS(status) && at(date).tm_isdst > 0;
  }

  UBool hasSameRules(const icu::TimeZone& other) const override {
    icu::UnicodeString mine, theirs;
    return typeid(other) == typeid(*this) && getID(mine) == other.getID(theirs);
  }

  icu::TimeZone* clone() const override { return new CLibraryTimeZone(*this); }

  static UClassID getStaticClassID() {
    static char id = 0;
    return &id;
  }
  UClassID getDynamicClassID() const override { return getStaticClassID(); }

 private:
  static std::tm at(UDate date) {
    std::tm tm{};
    if (!std::isfinite(date)) return tm;
    const auto seconds = static_cast<std::time_t>(std::floor(date / kMillisPerSecond));
    if (localtime_r(&seconds, &tm) == nullptr) tm = std::tm{};
    return tm;
  }
};

// Whether the C library reads TZ=`name` from a zone file, as it does for a
// name (not a path) that exists under TZDIR or the system's zone folder.
bool isZoneFile(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  const char* dir = std::getenv("TZDIR");
  const std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" +
      std::string(name);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::unique_ptr<icu::TimeZone> makeLocalTimeZone() {
  ::tzset();
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
  std::string_view name = tz;
  if (name.starts_with(':')) name.remove_prefix(1);
  if (isZoneFile(name)) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()))));
    icu::UnicodeString id;
    if (zone != nullptr && zone->getID(id) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
      return zone;
    }
  }
  return std::make_unique<CLibraryTimeZone>(icu::UnicodeString::fromUTF8(tz));
}

UDate firstInstantAt(const icu::TimeZone& zone, UDate wallTime) {
  const auto localTime = [&](UDate instant) { return instant + totalOffset(zone, instant); };
  const double offset = totalOffset(zone, wallTime - totalOffset(zone, wallTime));
  const UDate instant = wallTime - offset;
  // Clocks set back in the hours before: the wall time may have come once
  // already, at the earlier offset.
  const double before = totalOffset(zone, instant - kSixHours);
  if (before > offset && localTime(wallTime - before) == wallTime) return wallTime - before;
  if (localTime(instant) == wallTime) return instant;
  // The clocks jumped over the wall time: the first instant after is the
  // jump, between the two offsets' readings.
  const double other = totalOffset(zone, instant);
  double early = wallTime - std::max(offset, other);  // still before the wall time
  double late = wallTime - std::min(offset, other);   // after it
  while (late - early > 1) {
    const double middle = std::floor((early + late) / 2);
    (localTime(middle) >= wallTime ? late : early) = middle;
  }
  return late;
}

}  // namespace halvex::data

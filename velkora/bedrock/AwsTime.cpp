/*
 * Converts between system_clock times and the timestamp texts AWS uses. parseIso8601() reads the
 * long form with some tolerance and formatIso8601() writes it, while writeAmzDate() writes the
 * compact form and amzDate() wraps that in a string. Everything is calendar arithmetic in UTC on
 * std::chrono values, with no shared state. Both writers drop fractions of a second by rounding
 * down.
 */
#include "velkora/bedrock/AwsTime.h"

#include <cstdio>
#include <stdexcept>

namespace velkora::bedrock {
namespace {

// Accepts plain digits only, so a sign or a space fails. On failure `value` may hold a partial
// number and must not be used.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
  using namespace std::chrono;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes first: 19 is the length of "2026-12-17T20:00:00", and the fixed
  // positions indexed after it all lie within that.
  if (text.size() < 19 || !digits(text, 0, 4, year) || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates such as 30 February. Second 60 is let through for leap seconds and rolls
  // over in the sum below: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t at = 19;
  nanoseconds fraction{0};
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    std::size_t start = at;
    // Nanoseconds the next digit is worth. ".25" adds 2 * 100000000 and 5 * 10000000, which is
    // 250000000 ns. After nine digits the scale is 0, so further digits are read but add nothing.
    long long scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::string_view zone = text.substr(at);
  minutes offset{0};
  if (zone == "Z" || zone == "z" || zone == "UTC" || zone.empty()) {
    // UTC; a missing zone is read as UTC, which is what AWS tools mean.
  } else if ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 6 || zone.size() == 5)) {
    int h = 0, m = 0;
    // Six characters mean "+05:30", with the minutes at index 4; five mean "+0530", with the
    // minutes at index 3.
    bool colon = zone.size() == 6;
    if (!digits(zone, 1, 2, h) || (colon && zone[3] != ':') || !digits(zone, colon ? 4 : 3, 2, m) ||
        h > 23 || m > 59) {
      return std::nullopt;
    }
    offset = hours(h) + minutes(m);
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // The offset is subtracted because the text gives local time: 20:00:00+02:00 is 18:00:00 UTC.
  auto time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction - offset;
  return time_point_cast<system_clock::duration>(time);
}

std::string formatIso8601(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor, unlike a truncating cast, also works before 1970: one second before the epoch falls on
  // 1969-12-31 and leaves 23:59:59.
  auto day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss clock(floor<seconds>(time - day));
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

// Without gmtime_r, which takes the C library's time-zone lock.
void writeAmzDate(std::chrono::system_clock::time_point time, char* out) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  const int year = static_cast<int>(date.year());
  // Checked before the first write, so `out` is untouched when this throws. The fixed layout has
  // room for four year digits and no sign.
  if (year < 0 || year > 9999) throw std::invalid_argument("time outside years 0 to 9999");
  // Fills the field from its last digit to its first, which pads with zeros (7 in width 2 gives
  // "07"), then moves `out` past it. The fields and the two letters add up to kAmzDateSize.
  const auto digits = [&out](int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += width;
  };
  digits(year, 4);
  digits(static_cast<int>(static_cast<unsigned>(date.month())), 2);
  digits(static_cast<int>(static_cast<unsigned>(date.day())), 2);
  *out++ = 'T';
  digits(static_cast<int>(clock.hours().count()), 2);
  digits(static_cast<int>(clock.minutes().count()), 2);
  digits(static_cast<int>(clock.seconds().count()), 2);
  *out = 'Z';
}

std::string amzDate(std::chrono::system_clock::time_point time) {
  std::string out(kAmzDateSize, '\0');
  writeAmzDate(time, out.data());
  return out;
}

}  // namespace velkora::bedrock

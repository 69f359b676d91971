#pragma once

#include <chrono>
#include <ctime>

namespace halvex::data {

// An absolute point in time, as the data clients' records and conversions hold
// it: milliseconds since 1970 on the system clock. Milliseconds rather than the
// clock's own nanoseconds so that every date a calendar or a text can name
// fits: nanoseconds in 64 bits end before 1678 and after 2261, where 0001-01-01
// and the "for ever" date 9999-12-31 lie. A plain value, freely copied.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// The C library's seconds and back, for the calendar code that works in them;
// a Date between two seconds belongs to the earlier.
inline Date dateFromTimeT(std::time_t seconds) { return Date(std::chrono::seconds(seconds)); }
inline std::time_t timeTFromDate(Date date) {
  return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

}  // namespace halvex::data

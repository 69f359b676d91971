#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halvex/data/Date.h"

// Conversions between dates and text. Each call builds its own formatter, so
// they hold no state and may run on any thread at once (as long as nothing
// changes the environment meanwhile). "The user's locale" is read from LC_ALL,
// else LC_TIME, else LANG (C/POSIX or unset: en_US_POSIX), and "the user's
// time zone" is the one the C library takes from TZ (else the system's),
// POSIX rules such as "CET-1CEST,M3.5.0,M10.5.0/3" included, so that local
// times agree with localtime() and the calendar store; both at each call.
namespace halvex::data {

// ISO 8601 internet date-time in UTC, whole seconds (fractions dropped), "Z"
// for the zone: 2024-03-05T14:07:09Z, whatever the user's time zone.
std::string dateToUTCString(Date date);

// The date in the user's locale, calendar and time zone, laid out by a UTS #35
// pattern; "yyyy-MM-dd h:mm a" when none is given (2024-03-05 2:07 PM in an
// English locale). Formatting cannot fail.
std::string dateToLocalString(Date date, const std::optional<std::string>& format = std::nullopt);

// The ISO 8601 internet date-time form with a required zone and no fractional
// seconds (2024-03-05T14:07:09Z, 2024-03-05T15:07:09+01:00); otherwise
// "yyyy-MM-dd" read as the start of that day in the user's time zone: its
// first instant, which is 01:00 where the clocks jump from midnight to 01:00;
// otherwise none. The whole text must match (white space included).
std::optional<Date> dateFromString(std::string_view text);

}  // namespace halvex::data

#pragma once

#include <unicode/timezone.h>

#include <memory>

// The user's time zone for the date formatters, taken as the C library takes
// it, so that formatted dates and the calendar store (which reads local time
// through the C library) agree. Internal to halvex/data.
namespace halvex::data {

// The zone TZ names, read at each call (unset: the system's zone).
// - A zone name that the C library finds among its zone files and ICU knows
//   (also with the leading ':' the C library accepts): ICU's zone of that
//   name, with its localized names.
// - Anything else (a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3", a file
//   path, a name ICU and the C library read differently or not at all): a zone
//   whose offsets are those of localtime_r(), its ID the TZ text.
// Calls tzset(), so like the C library's own functions it must not race with
// changes to the environment.
std::unique_ptr<icu::TimeZone> makeLocalTimeZone();

// The first instant at which the zone's clocks show `wallTime` or later, the
// local time counted in milliseconds as if the zone were UTC. For the start
// of a day: usually the instant of local midnight; where the clocks skip
// midnight, the instant they jump (01:00 local after a jump from 00:00);
// where midnight comes twice, the first. Assumes at most one change of offset
// within six hours either side.
UDate firstInstantAt(const icu::TimeZone& zone, UDate wallTime);

}  // namespace halvex::data

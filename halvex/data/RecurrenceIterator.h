#pragma once

#include <libical/ical.h>

#include "halvex/data/MyEventRecords.h"

namespace halvex::data {

// The wall times of one recurrence rule (RRULE) in order, as libical gives
// them, begun near an instant rather than at the series' start, so that a span
// far from the start costs no walk from there. Wall times are those of the
// start: dates, times of its zone (start.zone), UTC or floating times (read in
// the user's zone, TZ).
//
// libical moves an iterator of a daily or longer rule itself. For shorter
// steps its own move keeps neither the phase of the interval nor the start's
// minutes, so those iterators are made from a start moved by whole steps,
// counted on the wall clock. A rule with COUNT is walked from its start.
//
// Owns its libical iterator; the rule and the start's zone must outlive it.
// Not thread-safe (libical's zone tables are shared: one thread at a time).
class RecurrenceIterator {
 public:
  // Gives the occurrences of `rule` from `start` (the series' first instant
  // being `firstStart`), beginning at most a couple of days before `from`.
  RecurrenceIterator(const icalrecurrencetype& rule, const icaltimetype& start, Date firstStart,
                     Date from);
  ~RecurrenceIterator();
  RecurrenceIterator(const RecurrenceIterator&) = delete;
  RecurrenceIterator& operator=(const RecurrenceIterator&) = delete;

  // The next wall time; the null time once the rule has ended, or when it
  // gives a time that is not after the last one (some rules never advance,
  // such as hours of a date-only start).
  icaltimetype next();

  // How many times next() has given a wall time.
  int steps() const { return steps_; }

 private:
  icalrecur_iterator* iterator_ = nullptr;
  icaltimetype last_ = icaltime_null_time();
  int steps_ = 0;
};

}  // namespace halvex::data

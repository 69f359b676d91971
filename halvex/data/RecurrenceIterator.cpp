#include "halvex/data/RecurrenceIterator.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <tuple>

namespace halvex::data {
namespace {

using std::chrono::seconds;

// Iterators begin this far before the instant asked for: a change of UTC
// offset moves wall times against instants, by a day at most.
constexpr auto kMargin = std::chrono::hours(48);

// `d` as a wall time of `start`'s kind: a date, a time of its zone (UTC
// included), or a floating time of the user's zone.
icaltimetype wallTime(Date d, const icaltimetype& start) {
  const auto t = timeTFromDate(d);
  icaltimetype out;
  if (start.zone != nullptr) {
    out = icaltime_from_timet_with_zone(t, 0, const_cast<icaltimezone*>(start.zone));
  } else {
    std::tm tm{};
    localtime_r(&t, &tm);
    out = icaltime_null_time();
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
  }
  if (start.is_date) out.hour = out.minute = out.second = 0;
  out.is_date = start.is_date;
  out.zone = start.zone;
  return out;
}

// The seconds of a wall time counted as if every day had 86,400 of them: the
// scale on which sub-daily rules step.
std::int64_t wallSeconds(const icaltimetype& t) {
  using namespace std::chrono;
  const sys_days date{year(t.year) / month(static_cast<unsigned>(t.month)) /
                      day(static_cast<unsigned>(t.day))};
  return date.time_since_epoch() / seconds(1) + t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t stepSeconds(const icalrecurrencetype& rule) {
  const std::int64_t interval = std::max<short>(1, rule.interval);
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
      return interval;
    case ICAL_MINUTELY_RECURRENCE:
      return 60 * interval;
    case ICAL_HOURLY_RECURRENCE:
      return 3600 * interval;
    default:
      return 0;
  }
}

// Compares the fields only: the order an iterator gives its wall times in.
bool wallBefore(const icaltimetype& a, const icaltimetype& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

}  // namespace

RecurrenceIterator::RecurrenceIterator(const icalrecurrencetype& rule, const icaltimetype& start,
                                       Date firstStart, Date from) {
  iterator_ = icalrecur_iterator_new(rule, start);
  if (iterator_ == nullptr || rule.count > 0 || from <= firstStart + kMargin) return;
  const icaltimetype begin = wallTime(from - kMargin, start);
  const std::int64_t step = stepSeconds(rule);
  if (step == 0) {
    // On failure the iterator still walks from the series' start.
    icalrecur_iterator_set_start(iterator_, begin);
    return;
  }
  if (start.is_date) return;
  // One step early: a moved start is given whether or not the rule holds there.
  const std::int64_t shift = ((wallSeconds(begin) - wallSeconds(start)) / step - 1) * step;
  if (shift <= 0) return;
  icaltimetype moved = start;
  icaltime_adjust(&moved, static_cast<int>(shift / 86400), 0, 0, static_cast<int>(shift % 86400));
  moved.zone = start.zone;
  icalrecur_iterator_free(iterator_);
  iterator_ = icalrecur_iterator_new(rule, moved);
}

RecurrenceIterator::~RecurrenceIterator() {
  if (iterator_ != nullptr) icalrecur_iterator_free(iterator_);
}

icaltimetype RecurrenceIterator::next() {
  if (iterator_ == nullptr) return icaltime_null_time();
  const icaltimetype t = icalrecur_iterator_next(iterator_);
  if (icaltime_is_null_time(t) || (steps_ > 0 && !wallBefore(last_, t))) {
    icalrecur_iterator_free(iterator_);
    iterator_ = nullptr;
    return icaltime_null_time();
  }
  last_ = t;
  ++steps_;
  return t;
}

}  // namespace halvex::data

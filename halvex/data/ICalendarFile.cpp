#include "halvex/data/ICalendarFile.h"

#include <libical/ical.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "halvex/core/Utf8.h"
#include "halvex/data/RecurrenceIterator.h"

namespace halvex::data {

namespace {

using std::chrono::seconds;

// `t`'s calendar fields as mktime and timegm read them; mktime finds DST itself.
std::tm calendarFields(const icaltimetype& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return tm;
}

// `t` read in the machine's own zone, as floating times are.
Date localTime(const icaltimetype& t) {
  std::tm tm = calendarFields(t);
  return dateFromTimeT(std::mktime(&tm));
}

// The local midnight that starts `t`'s day: where all-day occurrences begin and end.
Date localMidnight(icaltimetype t) {
  t.hour = t.minute = t.second = 0;
  return localTime(t);
}

// An occurrence's dates: either a local calendar day (all-day events) or an instant.
Date toDate(const icaltimetype& t, const icaltimezone* zone) {
  if (t.is_date) return localMidnight(t);
  if (icaltime_is_utc(t)) {
    std::tm tm = calendarFields(t);
    return dateFromTimeT(timegm(&tm));
  }
  if (zone != nullptr) {
    return dateFromTimeT(icaltime_as_timet_with_zone(t, const_cast<icaltimezone*>(zone)));
  }
  return localTime(t);
}

struct ZonedTime {
  icaltimetype time = icaltime_null_time();
  const icaltimezone* zone = nullptr;  // for TZID times; null for UTC, floating and dates
};

// A property's date or date-time with its TZID resolved: the file's own
// VTIMEZONE first, then the system's zone of that name; an unknown zone reads
// as floating time.
ZonedTime propertyTime(icalproperty* property, icalcomponent* root) {
  ZonedTime out;
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return out;
  switch (icalvalue_isa(value)) {
    case ICAL_DATE_VALUE:
      out.time = icalvalue_get_date(value);
      break;
    case ICAL_DATETIME_VALUE:
      out.time = icalvalue_get_datetime(value);
      break;
    case ICAL_DATETIMEPERIOD_VALUE:
      out.time = icalvalue_get_datetimeperiod(value).time;
      break;
    default:
      return out;
  }
  if (out.time.is_date || icaltime_is_utc(out.time)) return out;
  if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
    const char* name = icalparameter_get_tzid(tzid);
    if (name != nullptr) {
      icaltimezone* zone = root ? icalcomponent_get_timezone(root, name) : nullptr;
      if (zone == nullptr) zone = icaltimezone_get_builtin_timezone(name);
      out.zone = zone;
      out.time.zone = zone;
    }
  }
  return out;
}

bool usable(const icaltimetype& t) {
  return !icaltime_is_null_time(t) && icaltime_is_valid_time(t);
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

bool sameDay(const icaltimetype& a, const icaltimetype& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// How many occurrences of one series one query may list; a series with more
// inside the span is cut there.
constexpr int kMaxOccurrencesPerQuery = 100000;
// A series with COUNT can only be walked from its start: it is followed for
// this many occurrences.
constexpr int kMaxCountedOccurrences = 100000;
// Other iterators begin near the span; this many steps from there are enough
// for a full span.
constexpr int kMaxSteps = 300000;

}  // namespace

struct ICalendarFile::Event {
  std::string uid;
  std::string summary;
  bool allDay = false;
  ZonedTime start;
  Date firstStart;
  Date firstEnd;
  seconds duration{0};  // timed events
  int days = 1;         // all-day events: the span in calendar days
  std::optional<icalrecurrencetype> rrule;
  std::vector<ZonedTime> rdates;
  std::vector<Date> excluded;              // date-time exceptions: instants
  std::vector<icaltimetype> excludedDays;  // date exceptions: days of the series' own frame
  std::vector<EventOccurrence> overrides;
  std::vector<Date> overridden;  // the recurrence ids of `overrides` and of cancelled instances

  // The series' occurrences from `cachedFrom` on (excluded and overridden ones
  // left out), ordered by start, up to `frontier`; extended when a later span
  // continues them, so repeated queries do not walk the rule again, and begun
  // anew near a span that does not.
  mutable std::vector<std::pair<Date, Date>> expanded;
  mutable std::optional<RecurrenceIterator> iterator;
  mutable Date cachedFrom = Date::max();
  mutable Date frontier = Date::min();  // start of the last occurrence the rule gave
  mutable bool exhausted = false;       // every occurrence from `cachedFrom` on is in `expanded`

  bool skipped(const icaltimetype& time, Date s) const {
    return std::find(excluded.begin(), excluded.end(), s) != excluded.end() ||
           std::find(overridden.begin(), overridden.end(), s) != overridden.end() ||
           std::any_of(excludedDays.begin(), excludedDays.end(),
                       [&](const icaltimetype& day) { return sameDay(day, time); });
  }

  bool counted() const { return rrule->count > 0; }

  // Makes `expanded` hold every occurrence starting in [from, end), with at
  // most kMaxOccurrencesPerQuery of them from `spanStart` on.
  void expand(Date from, Date spanStart, Date end) const {
    // An iterator begun near its span is cheaper to begin again than to keep
    // walking far from there; one of COUNT must be kept.
    const bool continues = iterator && cachedFrom <= from && (exhausted || from <= frontier) &&
                           (counted() || iterator->steps() < kMaxOccurrencesPerQuery);
    if (!continues) {
      expanded.clear();
      iterator.emplace(*rrule, start.time, firstStart, from);
      cachedFrom = from;
      frontier = Date::min();
      exhausted = false;
    }
    auto inSpan = static_cast<int>(
        expanded.end() - std::lower_bound(expanded.begin(), expanded.end(), spanStart,
                                          [](const auto& o, Date d) { return o.first < d; }));
    const int steps = counted() ? kMaxCountedOccurrences : kMaxSteps;
    while (!exhausted && frontier < end && inSpan < kMaxOccurrencesPerQuery) {
      if (iterator->steps() >= steps) {
        exhausted = counted();
        break;
      }
      const icaltimetype t = iterator->next();
      if (icaltime_is_null_time(t)) {
        exhausted = true;
        break;
      }
      const Date s = toDate(t, start.zone);
      frontier = std::max(frontier, s);
      if (skipped(t, s)) continue;
      // Wall times that a change of offset repeats may give a start out of order.
      const auto at = std::upper_bound(expanded.begin(), expanded.end(), s,
                                       [](Date d, const auto& o) { return d < o.first; });
      expanded.emplace(at, s, endOf(t, s));
      if (s >= spanStart) ++inSpan;
    }
  }

  // The longest an occurrence can last: all-day spans may hold a 25-hour day.
  Date::duration longest() const { return allDay ? std::chrono::hours(25) * days : duration; }

  Date endOf(const icaltimetype& occurrence, Date start) const {
    if (!allDay) return start + duration;
    icaltimetype end = occurrence;
    icaltime_adjust(&end, days, 0, 0, 0);
    return localMidnight(end);
  }
};

void makeICalendarErrorsNonFatal() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

ICalendarFile::~ICalendarFile() = default;

std::shared_ptr<const ICalendarFile> ICalendarFile::parse(std::string_view input,
                                                          std::string_view fallbackUid) {
  makeICalendarErrorsNonFatal();
  const std::string buffer(input);
  std::shared_ptr<icalcomponent> root(icalparser_parse_string(buffer.c_str()),
                                      [](icalcomponent* c) {
                                        if (c) icalcomponent_free(c);
                                      });
  if (!root) return nullptr;

  // Each event with the calendar whose time zones it names. A text holding
  // several calendars parses to a root above them.
  std::vector<std::pair<icalcomponent*, icalcomponent*>> components;
  const auto addEvents = [&](icalcomponent* calendar) {
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      components.emplace_back(c, calendar);
    }
  };
  switch (icalcomponent_isa(root.get())) {
    case ICAL_VEVENT_COMPONENT:
      components.emplace_back(root.get(), root.get());
      break;
    case ICAL_XROOT_COMPONENT:
      for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
           c != nullptr; c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT) {
          components.emplace_back(c, root.get());
        } else {
          addEvents(c);
        }
      }
      break;
    default:
      addEvents(root.get());
  }

  struct PendingOverride {
    Date id;
    EventOccurrence occurrence;
    bool cancelled = false;
  };
  std::shared_ptr<ICalendarFile> file(new ICalendarFile());
  std::vector<PendingOverride> pendingOverrides;
  std::map<std::string, Event*> masters;
  for (auto [component, calendar] : components) {
    icalproperty* dtstart = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) continue;
    auto event = std::make_unique<Event>();
    event->start = propertyTime(dtstart, calendar);
    if (!usable(event->start.time)) continue;
    event->uid = text(icalcomponent_get_uid(component));
    if (event->uid.empty()) event->uid = std::string(fallbackUid);
    event->summary = text(icalcomponent_get_summary(component));
    event->allDay = event->start.time.is_date != 0;
    event->firstStart = toDate(event->start.time, event->start.zone);

    if (icalproperty* dtend = icalcomponent_get_first_property(component, ICAL_DTEND_PROPERTY)) {
      const ZonedTime end = propertyTime(dtend, calendar);
      if (usable(end.time)) {
        if (event->allDay) {
          event->days = std::max(1, static_cast<int>(icaltime_as_timet(end.time) -
                                                     icaltime_as_timet(event->start.time)) /
                                        86400);
        } else {
          event->duration = std::max(
              seconds(0),
              std::chrono::duration_cast<seconds>(toDate(end.time, end.zone) - event->firstStart));
        }
      }
    } else if (icalproperty* d =
                   icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY)) {
      const icaldurationtype duration = icalproperty_get_duration(d);
      if (event->allDay) {
        event->days = std::max(1, static_cast<int>(duration.weeks * 7 + duration.days));
      } else if (!duration.is_neg) {
        event->duration = seconds(icaldurationtype_as_int(duration));
      }
    }
    event->firstEnd = event->endOf(event->start.time, event->firstStart);

    if (icalproperty* rid =
            icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)) {
      const ZonedTime id = propertyTime(rid, calendar);
      if (usable(id.time)) {
        pendingOverrides.push_back({toDate(id.time, id.zone),
                                    EventOccurrence{event->uid, event->summary, event->firstStart,
                                                    event->firstEnd, event->allDay},
                                    icalcomponent_get_status(component) == ICAL_STATUS_CANCELLED});
        continue;
      }
    }
    if (icalproperty* rule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)) {
      event->rrule = icalproperty_get_rrule(rule);
    }
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
      const ZonedTime rdate = propertyTime(p, calendar);
      if (usable(rdate.time)) event->rdates.push_back(rdate);
    }
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
      const ZonedTime exdate = propertyTime(p, calendar);
      if (!usable(exdate.time)) continue;
      // A date excludes the occurrence of that day, whatever its time.
      if (exdate.time.is_date) {
        event->excludedDays.push_back(exdate.time);
      } else {
        event->excluded.push_back(toDate(exdate.time, exdate.zone));
      }
    }
    masters.emplace(event->uid, event.get());
    file->events_.push_back(std::move(event));
  }
  for (auto& [id, occurrence, cancelled] : pendingOverrides) {
    auto master = masters.find(occurrence.uid);
    if (master != masters.end()) {
      master->second->overridden.push_back(id);
      if (!cancelled) master->second->overrides.push_back(std::move(occurrence));
    } else if (!cancelled) {
      // An instance without its series still is an event of its own.
      auto event = std::make_unique<Event>();
      event->uid = occurrence.uid;
      event->summary = occurrence.summary;
      event->allDay = occurrence.allDay;
      event->firstStart = occurrence.start;
      event->firstEnd = occurrence.end;
      event->duration = std::chrono::duration_cast<seconds>(occurrence.end - occurrence.start);
      file->events_.push_back(std::move(event));
    }
  }
  if (file->events_.empty()) return nullptr;
  const bool recurring = std::any_of(file->events_.begin(), file->events_.end(), [](const auto& e) {
    return e->rrule.has_value() || !e->rdates.empty();
  });
  // Recurrence rules and file-defined zones point into the parsed tree.
  if (recurring) file->root_ = root;
  return file;
}

void ICalendarFile::occurrences(Date start, Date end, std::vector<EventOccurrence>& out) const {
  const auto overlaps = [&](Date s, Date e) {
    return s == e ? (s >= start && s < end) : (s < end && e > start);
  };
  for (const auto& event : events_) {
    for (const auto& o : event->overrides) {
      if (overlaps(o.start, o.end)) out.push_back(o);
    }
    const auto consider = [&](const icaltimetype& time, const icaltimezone* zone) {
      const Date s = toDate(time, zone);
      if (event->skipped(time, s)) return;
      const Date e = event->endOf(time, s);
      if (overlaps(s, e)) out.push_back({event->uid, event->summary, s, e, event->allDay});
    };
    if (!event->rrule) {
      // A single event: its dates were worked out when the file was read.
      if (overlaps(event->firstStart, event->firstEnd)) {
        out.push_back(
            {event->uid, event->summary, event->firstStart, event->firstEnd, event->allDay});
      }
    } else {
      const Date from =
          start < Date::min() + event->longest() ? Date::min() : start - event->longest();
      event->expand(from, start, end);
      auto it = std::lower_bound(event->expanded.begin(), event->expanded.end(), from,
                                 [](const auto& o, Date d) { return o.first < d; });
      for (; it != event->expanded.end() && it->first < end; ++it) {
        if (overlaps(it->first, it->second)) {
          out.push_back({event->uid, event->summary, it->first, it->second, event->allDay});
        }
      }
    }
    for (const auto& rdate : event->rdates) consider(rdate.time, rdate.zone);
  }
}

std::string ICalendarFile::write(const std::string& uid, const std::string& title, Date start,
                                 Date end, bool allDay) {
  makeICalendarErrorsNonFatal();
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  const auto asTime = [&](Date d) {
    return icaltime_from_timet_with_zone(timeTFromDate(d), 0, utc);
  };
  const auto localDate = [](Date d) {
    const std::time_t t = timeTFromDate(d);
    std::tm tm{};
    localtime_r(&t, &tm);
    icaltimetype date = icaltime_null_date();
    date.year = tm.tm_year + 1900;
    date.month = tm.tm_mon + 1;
    date.day = tm.tm_mday;
    return std::pair{date, tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0};
  };

  icalcomponent* event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_add_property(event, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(
      event, icalproperty_new_dtstamp(asTime(
                 std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()))));
  icalcomponent_add_property(event, icalproperty_new_summary(toValidUtf8(title).c_str()));
  if (allDay) {
    const auto [first, unused] = localDate(start);
    auto [last, atMidnight] = localDate(std::max(start, end));
    if (!atMidnight || icaltime_compare_date_only(last, first) == 0)
      icaltime_adjust(&last, 1, 0, 0, 0);
    icalcomponent_add_property(event, icalproperty_new_dtstart(first));
    icalcomponent_add_property(event, icalproperty_new_dtend(last));
  } else {
    icalcomponent_add_property(event, icalproperty_new_dtstart(asTime(start)));
    icalcomponent_add_property(event, icalproperty_new_dtend(asTime(std::max(start, end))));
  }
  icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_prodid("-//Halvex//Calendar Store//EN"));
  icalcomponent_add_component(calendar, event);
  char* raw = icalcomponent_as_ical_string_r(calendar);
  std::string out = raw ? raw : "";
  icalmemory_free_buffer(raw);
  icalcomponent_free(calendar);
  return out;
}

}  // namespace halvex::data

#include "halvex/data/ICalendarFile.h"

#include <libical/ical.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "halvex/core/Utf8.h"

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

constexpr int kMaxOccurrencesPerEvent = 100000;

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
  std::vector<Date> excluded;
  std::vector<EventOccurrence> overrides;
  std::vector<Date> overridden;  // the recurrence ids of `overrides`

  // The series' occurrences worked out so far (excluded and overridden ones
  // left out), ordered by start; extended when a later span is asked for, so
  // repeated queries do not walk the rule again.
  mutable std::vector<std::pair<Date, Date>> expanded;
  mutable icalrecur_iterator* iterator = nullptr;
  mutable Date frontier = Date::min();  // start of the last occurrence the rule gave
  mutable int produced = 0;
  mutable bool exhausted = false;

  ~Event() {
    if (iterator != nullptr) icalrecur_iterator_free(iterator);
  }

  bool skipped(Date s) const {
    return std::find(excluded.begin(), excluded.end(), s) != excluded.end() ||
           std::find(overridden.begin(), overridden.end(), s) != overridden.end();
  }

  void expandTo(Date end) const {
    if (exhausted || frontier >= end) return;
    if (iterator == nullptr) iterator = icalrecur_iterator_new(*rrule, start.time);
    while (iterator != nullptr && frontier < end) {
      const icaltimetype t = icalrecur_iterator_next(iterator);
      if (icaltime_is_null_time(t) || ++produced > kMaxOccurrencesPerEvent) break;
      const Date s = toDate(t, start.zone);
      frontier = s;
      if (!skipped(s)) expanded.emplace_back(s, endOf(t, s));
    }
    if (frontier < end) {
      exhausted = true;
      if (iterator != nullptr) icalrecur_iterator_free(iterator);
      iterator = nullptr;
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

  std::vector<icalcomponent*> components;
  if (icalcomponent_isa(root.get()) == ICAL_VEVENT_COMPONENT) {
    components.push_back(root.get());
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
      components.push_back(c);
    }
  }

  std::shared_ptr<ICalendarFile> file(new ICalendarFile());
  std::vector<std::pair<Date, EventOccurrence>> pendingOverrides;
  std::map<std::string, Event*> masters;
  for (icalcomponent* component : components) {
    icalproperty* dtstart = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) continue;
    auto event = std::make_unique<Event>();
    event->start = propertyTime(dtstart, root.get());
    if (!usable(event->start.time)) continue;
    event->uid = text(icalcomponent_get_uid(component));
    if (event->uid.empty()) event->uid = std::string(fallbackUid);
    event->summary = text(icalcomponent_get_summary(component));
    event->allDay = event->start.time.is_date != 0;
    event->firstStart = toDate(event->start.time, event->start.zone);

    if (icalproperty* dtend = icalcomponent_get_first_property(component, ICAL_DTEND_PROPERTY)) {
      const ZonedTime end = propertyTime(dtend, root.get());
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
      const ZonedTime id = propertyTime(rid, root.get());
      if (usable(id.time)) {
        pendingOverrides.emplace_back(toDate(id.time, id.zone),
                                      EventOccurrence{event->uid, event->summary, event->firstStart,
                                                      event->firstEnd, event->allDay});
        continue;
      }
    }
    if (icalproperty* rule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)) {
      event->rrule = icalproperty_get_rrule(rule);
    }
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
      const ZonedTime rdate = propertyTime(p, root.get());
      if (usable(rdate.time)) event->rdates.push_back(rdate);
    }
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
      const ZonedTime exdate = propertyTime(p, root.get());
      if (usable(exdate.time)) event->excluded.push_back(toDate(exdate.time, exdate.zone));
    }
    masters.emplace(event->uid, event.get());
    file->events_.push_back(std::move(event));
  }
  for (auto& [id, occurrence] : pendingOverrides) {
    auto master = masters.find(occurrence.uid);
    if (master != masters.end()) {
      master->second->overridden.push_back(id);
      master->second->overrides.push_back(std::move(occurrence));
    } else {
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
      if (event->skipped(s)) return;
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
      event->expandTo(end);
      const Date from =
          start < Date::min() + event->longest() ? Date::min() : start - event->longest();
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

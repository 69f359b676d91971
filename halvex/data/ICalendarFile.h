#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/data/MyEventRecords.h"

namespace halvex::data {

// One occurrence of an event of an iCalendar file.
struct EventOccurrence {
  std::string uid;  // the event's item identifier (UID)
  std::string summary;
  Date start;
  Date end;
  bool allDay = false;
};

// The events of one iCalendar (.ics) text, every calendar of it, parsed with
// libical, ready to be asked for the occurrences inside a span: recurrence
// rules and dates are expanded there, excluded dates left out (an excluded
// date without a time removes the occurrence of that day, the day read where
// the series' start is), and instances that the file overrides (RECURRENCE-ID)
// replaced by their own times and summary, or left out when the override is
// cancelled (STATUS:CANCELLED). Times with a zone are read in that zone (the
// calendar's VTIMEZONE, else the system's zone of that name); all-day dates
// and floating times in the user's zone (TZ), as it is at each query.
//
// A rule is expanded from the span asked for, so long-running series keep
// their later occurrences; one query lists at most 100,000 occurrences of a
// series starting inside the span. Steps shorter than a day are counted on the
// wall clock of the start's zone. A rule with COUNT is walked from its start
// and followed for its first 100,000 occurrences.
//
// Immutable after parsing. libical converts zoned times through shared zone
// tables, so one thread at a time asks for occurrences (the store serialises).
class ICalendarFile {
 public:
  // None when the text holds no usable event (not iCalendar, or no event with
  // a start). Events without a start are left out; one without a summary has
  // an empty title; one without a UID takes `fallbackUid`.
  static std::shared_ptr<const ICalendarFile> parse(std::string_view text,
                                                    std::string_view fallbackUid);

  // The occurrences overlapping [start, end) (an occurrence without duration:
  // starting inside it), in no particular order, appended to `out`.
  void occurrences(Date start, Date end, std::vector<EventOccurrence>& out) const;

  // The text of a new file holding one event, written with libical. All-day
  // events get the local dates of the span (at least one day); others UTC times.
  static std::string write(const std::string& uid, const std::string& title, Date start, Date end,
                           bool allDay);

  ~ICalendarFile();
  struct Event;

 private:
  ICalendarFile() = default;
  std::vector<std::unique_ptr<Event>> events_;
  std::shared_ptr<void> root_;  // the parsed tree, kept while recurrences need it
};

// Makes libical report errors instead of aborting; called before any parsing.
void makeICalendarErrorsNonFatal();

}  // namespace halvex::data

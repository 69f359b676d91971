#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halvex/data/Date.h"

// The calendar store's value records: plain immutable values that may cross
// threads freely.
namespace halvex::data {

struct MyCalendarSnapshot {
  std::string identifier;  // a calendar identifier of the store
  std::string name;        // carried for the caller; not read here
};

struct MyEventQuery {
  Date startDate;
  Date endDate;
  std::optional<std::string> searchTerm;  // carried for the caller; not read here
  std::vector<MyCalendarSnapshot> calendars;
};

struct MyEvent {
  std::string identifier;  // the store's event identifier
  std::string title;
  std::string calendarId;  // the event's own item identifier, not its calendar's
  Date startDate;
  Date endDate;
  bool allDay = false;

  friend bool operator==(const MyEvent&, const MyEvent&) = default;
};

struct MyEventInput {
  std::string title;
  Date startDate;
  Date endDate;
  bool isAllDay = false;
  std::optional<std::string> calendarId;  // a calendar identifier
};

}  // namespace halvex::data

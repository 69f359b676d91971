#pragma once

#include <mutex>
#include <vector>

#include "halvex/data/MyCalendarDataSource.h"
#include "halvex/data/VdirEventStore.h"

namespace halvex::data {

// The user's calendar events through the calendar store (VdirEventStore):
// access, the calendar list, the events of a span and new events.
//
// Thread safety: operations run one at a time (a lock around the store); they
// read and write files synchronously while holding it, so a slow search
// delays the other calls. Call them from a worker or loop thread, not the UI
// thread.
class MyEventKit : public MyCalendarDataSource {
 public:
  // A store at VdirEventStore::defaultRoot().
  MyEventKit();
  explicit MyEventKit(VdirEventStore store);

  // True when the calendar folder can be read and written (made if missing),
  // false when the system refuses; other failures throw (see VdirEventStore).
  boost::asio::awaitable<bool> requestAccess() override;
  std::vector<EventCalendar> listCalendars();
  // The events of [startDate, endDate) in the query's calendars: identifiers
  // the store does not know are skipped, and when none is known (or none is
  // given) every calendar is searched. `searchTerm` is not applied.
  boost::asio::awaitable<std::vector<MyEvent>> findEvents(MyEventQuery query) override;
  // Saves the event in the calendar `calendarId` names, else in the store's
  // default calendar for new events; throws the store's error when it cannot.
  boost::asio::awaitable<MyEvent> createEvent(MyEventInput input) override;

 private:
  std::mutex mutex_;
  VdirEventStore eventStore;
};

}  // namespace halvex::data

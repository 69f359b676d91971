/*
 * Puts the calendar store's blocking calls behind the awaitable calendar source interface. Each
 * operation takes the same mutex, calls the store and, where events come back, moves them into the
 * application's own event record. No coroutine here suspends while it holds the lock, so the
 * thread that took the mutex also releases it; a co_await added under the lock would break that.
 */
#include "halvex/data/MyEventKit.h"

namespace halvex::data {
namespace {

// Fills MyEvent by position: the first three fields are all strings, so reordering them in the
// struct would still compile and silently swap values.
MyEvent toMyEvent(StoredEvent event) {
  return MyEvent{std::move(event.eventIdentifier),
                 std::move(event.title),
                 std::move(event.calendarItemIdentifier),
                 event.startDate,
                 event.endDate,
                 event.isAllDay};
}

}  // namespace

MyEventKit::MyEventKit() : MyEventKit(VdirEventStore()) {}

MyEventKit::MyEventKit(VdirEventStore store) : eventStore(std::move(store)) {}

boost::asio::awaitable<bool> MyEventKit::requestAccess() {
  std::lock_guard lock(mutex_);
  co_return eventStore.requestFullAccessToEvents();
}

std::vector<EventCalendar> MyEventKit::listCalendars() {
  std::lock_guard lock(mutex_);
  return eventStore.calendars();
}

boost::asio::awaitable<std::vector<MyEvent>> MyEventKit::findEvents(MyEventQuery query) {
  std::lock_guard lock(mutex_);
  std::vector<EventCalendar> chosen;
  for (const auto& snapshot : query.calendars) {
    if (auto calendar = eventStore.calendar(snapshot.identifier)) {
      chosen.push_back(std::move(*calendar));
    }
  }
  auto events = eventStore.events(query.startDate, query.endDate, chosen);
  std::vector<MyEvent> out;
  out.reserve(events.size());
  for (auto& event : events) {
    out.push_back(toMyEvent(std::move(event)));
  }
  co_return out;
}

boost::asio::awaitable<MyEvent> MyEventKit::createEvent(MyEventInput input) {
  std::lock_guard lock(mutex_);
  std::optional<EventCalendar> calendar;
  // An identifier the store does not find leaves `calendar` empty, just like a missing one, so
  // both end at the default calendar.
  if (input.calendarId) calendar = eventStore.calendar(*input.calendarId);
  if (!calendar) calendar = eventStore.defaultCalendarForNewEvents();
  co_return toMyEvent(
      eventStore.save(input.title, input.startDate, input.endDate, input.isAllDay, *calendar));
}

}  // namespace halvex::data

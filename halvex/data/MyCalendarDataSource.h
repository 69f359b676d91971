#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "halvex/data/MyEventRecords.h"

namespace halvex::data {

// What a calendar source offers. Each operation may fail by throwing.
class MyCalendarDataSource {
 public:
  virtual ~MyCalendarDataSource() = default;
  virtual boost::asio::awaitable<bool> requestAccess() = 0;
  virtual boost::asio::awaitable<std::vector<MyEvent>> findEvents(MyEventQuery query) = 0;
  virtual boost::asio::awaitable<MyEvent> createEvent(MyEventInput input) = 0;
};

}  // namespace halvex::data

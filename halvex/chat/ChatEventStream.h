#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>

#include "halvex/chat/ChatEvent.h"

namespace halvex {

// The unbounded stream of events from a chat back end to its one consumer.
// Producers never wait and nothing is dropped or reordered: every event
// yielded before finish() reaches the consumer, in order.
//
// Thread safety: yield() and finish() may be called from any thread; next()
// is for a single consumer, one call at a time. A waiting next() is resumed
// through its own executor, never on the producer's stack.
class ChatEventStream {
 public:
  ChatEventStream() = default;
  ChatEventStream(const ChatEventStream&) = delete;
  ChatEventStream& operator=(const ChatEventStream&) = delete;

  // Queues the event; ignored once the stream is finished.
  void yield(ChatEvent event);
  // Ends the stream: the consumer receives what is queued, then none. The
  // consumer may call it too when it stops listening; a waiting next() then
  // ends at once.
  void finish();

  // The next event, waiting for one when none is queued; none once the stream
  // has finished and everything queued was taken.
  boost::asio::awaitable<std::optional<ChatEvent>> next();

 private:
  using Handler = boost::asio::any_completion_handler<void(std::optional<ChatEvent>)>;
  // A waiting consumer counts as outstanding work of its executor, as every
  // asynchronous operation does, so its event loop keeps running meanwhile.
  struct Waiter {
    Handler handler;
    boost::asio::any_io_executor work;
  };

  std::optional<ChatEvent> takeLocked();
  void waitForEvent(Waiter waiter);

  std::mutex mutex_;
  std::deque<ChatEvent> queued_;
  std::optional<Waiter> waiter_;
  bool finished_ = false;
};

}  // namespace halvex

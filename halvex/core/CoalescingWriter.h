#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace halvex {

// Text from several threads to one sink (a stream, a file), in the order of the
// calls, each call's text whole. A call that ends a burst (`deliver`) hands
// everything pending to the sink in one piece, unless another thread is handing
// over already: that one takes the new text along once its own write is done. So no
// thread waits for another's write, and under load the lines of many threads leave
// in few writes.
//
// Thread-safe. The sink is called by one thread at a time, never under the lock.
class CoalescingWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit CoalescingWriter(Sink sink);
  // Delivers what is still pending.
  ~CoalescingWriter();
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  void write(std::string_view text, bool deliver);
  // Returns once everything written before has reached the sink.
  void flush();

 private:
  void deliverLocked(std::unique_lock<std::mutex>& lock);

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::string pending_;
  std::string writing_;  // kept between deliveries so its memory is reused
  bool delivering_ = false;
  int waiting_ = 0;
};

}  // namespace halvex

/*
 * Collects text under the mutex and passes it to the sink with the mutex released, while
 * delivering_ marks the one thread that drains pending_ and flush() callers wait for that flag to
 * clear.
 */
#include "halvex/core/CoalescingWriter.h"

#include <utility>

namespace halvex {

CoalescingWriter::CoalescingWriter(Sink sink) : sink_(std::move(sink)) {}

CoalescingWriter::~CoalescingWriter() { flush(); }

void CoalescingWriter::write(std::string_view text, bool deliver) {
  std::unique_lock lock(mutex_);
  pending_.append(text);
  if (deliver && !delivering_) deliverLocked(lock);
}

void CoalescingWriter::flush() {
  std::unique_lock lock(mutex_);
  if (delivering_) {
    ++waiting_;
    idle_.wait(lock, [&] { return !delivering_; });
    --waiting_;
  }
  deliverLocked(lock);
}

void CoalescingWriter::deliverLocked(std::unique_lock<std::mutex>& lock) {
  delivering_ = true;
  while (!pending_.empty()) {
    // The swap leaves pending_ empty, so other threads can append to it while the sink reads
    // writing_ unlocked.
    writing_.swap(pending_);
    lock.unlock();
    try {
      sink_(writing_);
    } catch (...) {
      // Text appended during the failed call is still in pending_ and goes out with the next
      // delivery.
      lock.lock();
      writing_.clear();
      delivering_ = false;
      if (waiting_ > 0) idle_.notify_all();
      throw;
    }
    writing_.clear();
    lock.lock();
  }
  delivering_ = false;
  if (waiting_ > 0) idle_.notify_all();
}

}  // namespace halvex

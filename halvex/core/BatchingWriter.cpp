#include "halvex/core/BatchingWriter.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace halvex {

BatchingWriter::BatchingWriter(Sink sink, std::chrono::milliseconds window,
                               FailureNotice onFirstFailure, DroppedNotice onDropped)
    : sink_(std::move(sink)),
      window_(window),
      onFirstFailure_(std::move(onFirstFailure)),
      onDropped_(std::move(onDropped)) {
  thread_ = std::thread([this] { run(); });
}

BatchingWriter::~BatchingWriter() {
  stopRequested_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  flush();
}

void BatchingWriter::write(std::string_view text) {
  if (text.empty()) return;
  bool wakeWriter = false;
  {
    std::lock_guard lock(mutex_);
    // The thread that logs must never wait for a reader, so behind a busy sink the
    // queue is bounded and the rest is dropped. Once one piece is dropped, so is
    // every later one until the queue is taken: what is written keeps its order,
    // and the notice of the loss can stand right after the last piece kept.
    // While the writer only gathers, the queue holds at most one window's text.
    if (dropped_ > 0 || (sinkBusy_ && queued_.size() >= maxQueuedBytes)) {
      ++dropped_;
      return;
    }
    wakeWriter = queued_.empty() && asleep_;
    queued_ += text;
  }
  if (wakeWriter) wake_.notify_one();
}

void BatchingWriter::flush() {
  std::optional<std::string> failure;
  {
    std::lock_guard writing(writeMutex_);
    std::size_t dropped = 0;
    {
      std::lock_guard lock(mutex_);
      batch_.swap(queued_);
      dropped = std::exchange(dropped_, 0);
      sinkBusy_ = !batch_.empty() || (dropped > 0 && onDropped_);
    }
    if (dropped > 0 && onDropped_) batch_ += onDropped_(dropped);
    if (batch_.empty()) return;
    try {
      sink_(batch_);
    } catch (const std::exception& error) {
      // The stream failed; the writer goes on with the next batch.
      if (!failed_) failure = error.what();
      failed_ = true;
    } catch (...) {
      if (!failed_) failure = "unknown error";
      failed_ = true;
    }
    {
      std::lock_guard lock(mutex_);
      sinkBusy_ = false;
    }
    // A burst of megabytes leaves no buffer of its size behind: the two buffers
    // trade places, so each would keep the largest batch ever written.
    if (batch_.capacity() > maxQueuedBytes) {
      std::string().swap(batch_);
    } else {
      batch_.clear();
    }
  }
  if (failure && onFirstFailure_) onFirstFailure_(*failure);
}

void BatchingWriter::run() {
  // Whether the last window brought text: the writer then waits one more window
  // by its own timer before it sleeps until a writer wakes it.
  bool busy = false;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!busy) {
        asleep_ = true;
        wake_.wait(lock, [this] { return !queued_.empty() || stopping_; });
        asleep_ = false;
      }
      if (stopping_) return;
    }
    gather();
    {
      std::lock_guard lock(mutex_);
      busy = !queued_.empty();
    }
    flush();
  }
}

void BatchingWriter::gather() {
  // A plain sleep, not a timed wait on the condition: waking from that leaves the
  // mutex marked as contended, and every batch would cost a futex call more. A
  // stop is noticed within a slice.
  constexpr std::chrono::milliseconds kSlice{10};
  auto left = window_;
  while (left.count() > 0 && !stopRequested_.load(std::memory_order_relaxed)) {
    const auto slice = std::min(left, kSlice);
    std::this_thread::sleep_for(slice);
    left -= slice;
  }
}

}  // namespace halvex

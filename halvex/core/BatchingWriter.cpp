#include "halvex/core/BatchingWriter.h"

namespace halvex {

BatchingWriter::BatchingWriter(Sink sink, std::chrono::milliseconds window)
    : sink_(std::move(sink)), window_(window) {
  thread_ = std::thread([this] { run(); });
}

BatchingWriter::~BatchingWriter() {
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
  bool tooMuch = false;
  {
    std::lock_guard lock(mutex_);
    wakeWriter = queued_.empty() && asleep_;
    queued_ += text;
    tooMuch = queued_.size() > maxQueuedBytes;
  }
  if (wakeWriter) wake_.notify_one();
  if (tooMuch) flush();
}

void BatchingWriter::flush() {
  std::lock_guard writing(writeMutex_);
  {
    std::lock_guard lock(mutex_);
    batch_.swap(queued_);
  }
  if (batch_.empty()) return;
  try {
    sink_(batch_);
  } catch (...) {
    // The stream failed; the writer goes on with the next batch.
  }
  batch_.clear();
}

void BatchingWriter::run() {
  std::unique_lock lock(mutex_);
  // Whether the last window brought text: the writer then waits one more window
  // by its own timer before it sleeps until a writer wakes it.
  bool busy = false;
  while (!stopping_) {
    if (!busy) {
      asleep_ = true;
      wake_.wait(lock, [this] { return !queued_.empty() || stopping_; });
      asleep_ = false;
      if (stopping_) break;
    }
    // The rest of a burst joins this batch; a stop cuts the wait short.
    if (window_.count() > 0) wake_.wait_for(lock, window_, [this] { return stopping_; });
    busy = !queued_.empty();
    lock.unlock();
    flush();
    lock.lock();
  }
}

}  // namespace halvex

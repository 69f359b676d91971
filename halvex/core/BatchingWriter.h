#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace halvex {

// Takes text from any thread and hands it to `sink` on a thread of its own, the
// text of a burst together: a busy program makes one write (and one flush) for
// many lines, and the thread that writes a line never waits for the stream.
//
// Text reaches the sink in the order write() calls took it, each piece whole and
// never split; it reaches the sink about `window` after it was taken. While
// pieces keep coming the writer wakes by its own timer, so writers need not wake
// it; after a quiet window it sleeps until the next piece. A writer blocks only
// when the sink is too slow and more than `maxQueuedBytes` waits: it then writes
// what waits itself, so a stuck stream holds writers back instead of growing the
// queue without bound. A batch of more than `maxQueuedBytes` leaves no buffer of
// its size behind once written.
//
// Thread safety: write() and flush() may be called from any thread; `sink` is
// called on one thread at a time. Destruction writes everything still waiting;
// nothing may call write() once destruction has begun.
class BatchingWriter {
 public:
  // Writes the text and flushes the stream; exceptions it throws are swallowed
  // (the text is lost), so a failing stream never stops the writer.
  using Sink = std::function<void(std::string_view)>;
  // Told, once per writer, that the sink failed (with the exception's what()), so
  // that the loss can be said where it still can be: a closed pipe or a full disk
  // stays closed or full, and saying so for every batch would say nothing more.
  // Called on the thread that wrote the failed batch, with no lock of the writer
  // held; it may write to another writer, not to this one.
  using FailureNotice = std::function<void(std::string_view)>;

  static constexpr std::chrono::milliseconds defaultWindow{2};
  static constexpr std::size_t maxQueuedBytes = 1 << 20;

  explicit BatchingWriter(Sink sink, std::chrono::milliseconds window = defaultWindow,
                          FailureNotice onFirstFailure = {});
  ~BatchingWriter();
  BatchingWriter(const BatchingWriter&) = delete;
  BatchingWriter& operator=(const BatchingWriter&) = delete;

  void write(std::string_view text);
  // Hands everything taken so far to the sink; returns once it is written.
  void flush();

 private:
  void run();
  // Waits out one window, or less once a stop is requested.
  void gather();

  Sink sink_;
  const std::chrono::milliseconds window_;
  FailureNotice onFirstFailure_;

  std::mutex mutex_;  // guards the members up to writeMutex_
  std::condition_variable wake_;
  std::string queued_;
  bool asleep_ = false;
  bool stopping_ = false;

  std::mutex writeMutex_;  // held while one batch is written, so batches keep their order
  std::string batch_;      // guarded by writeMutex_
  bool failed_ = false;    // guarded by writeMutex_: the sink has failed once

  std::atomic<bool> stopRequested_{false};  // stopping_, readable without the lock
  std::thread thread_;
};

}  // namespace halvex

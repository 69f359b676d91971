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
// it; after a quiet window it sleeps until the next piece.
//
// write() never waits for the sink. While the sink is busy with a batch (a slow
// or stalled reader: a pipe nobody reads, a paused terminal), at most
// `maxQueuedBytes` and one piece more wait behind it; every piece after that is
// dropped and counted, until the sink takes what waits. (Between batches the
// queue takes what one window brings, so a burst to a sink that keeps up is not
// cut.) The batch that follows a loss ends with the text `onDropped` makes of
// the count, so the reader learns of the loss where it happened, once it reads
// again. A batch of more than `maxQueuedBytes` leaves no buffer of its size
// behind once written.
//
// Thread safety: write() and flush() may be called from any thread; `sink` is
// called on one thread at a time. flush() waits for the sink (a stalled one
// holds it up); write() does not. Destruction writes everything still waiting
// and so waits for the sink too; nothing may call write() once destruction has
// begun.
class BatchingWriter {
 public:
  // Writes the text and flushes the stream; exceptions it throws are swallowed
  // (the text is lost), so a failing stream never stops the writer. It may block.
  using Sink = std::function<void(std::string_view)>;
  // Told, once per writer, that the sink failed (with the exception's what()), so
  // that the loss can be said where it still can be: a closed pipe or a full disk
  // stays closed or full, and saying so for every batch would say nothing more.
  // Called on the thread that wrote the failed batch, with no lock of the writer
  // held; it may write to another writer, not to this one.
  using FailureNotice = std::function<void(std::string_view)>;
  // Makes the text (a whole line, its end included) that tells how many pieces
  // were dropped since the last batch. Called on the thread that writes the
  // batch; it must not call this writer. None: losses are not told.
  using DroppedNotice = std::function<std::string(std::size_t droppedPieces)>;

  static constexpr std::chrono::milliseconds defaultWindow{2};
  static constexpr std::size_t maxQueuedBytes = 1 << 20;

  explicit BatchingWriter(Sink sink, std::chrono::milliseconds window = defaultWindow,
                          FailureNotice onFirstFailure = {}, DroppedNotice onDropped = {});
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
  DroppedNotice onDropped_;

  std::mutex mutex_;  // guards the members up to writeMutex_
  std::condition_variable wake_;
  std::string queued_;
  std::size_t dropped_ = 0;  // pieces dropped since queued_ was last taken
  bool sinkBusy_ = false;    // a batch is in the sink's hands
  bool asleep_ = false;
  bool stopping_ = false;

  std::mutex writeMutex_;  // held while one batch is written, so batches keep their order
  std::string batch_;      // guarded by writeMutex_
  bool failed_ = false;    // guarded by writeMutex_: the sink has failed once

  std::atomic<bool> stopRequested_{false};  // stopping_, readable without the lock
  std::thread thread_;
};

}  // namespace halvex

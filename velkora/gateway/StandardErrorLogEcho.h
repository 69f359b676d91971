#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "velkora/gateway/AppendableLogManager.h"

namespace velkora {

// Echoes the log store to a stream (standard error by default), one line per entry:
// "<UTC time> <level> <source>: <message>". An entry made empty (a streamed answer
// that will grow) is written once, when it is finished, or by flushPending() at
// shutdown.
//
// Lines are written whole and in the order their changes reached the echo, so the
// lines of one thread keep their order. They are not written by the thread that
// logs: a writer thread of the echo's own writes the lines of a burst together,
// at most `gatherWindow` after the first of them, so a busy server makes one write
// for many lines and a line never waits longer than that. A logger only blocks
// when the stream is too slow to keep up and a great deal is waiting.
//
// Thread safety: every function may be called from any thread. The stream must
// stay open until the echo is destroyed, and nothing else should write to it
// while lines wait, or those writes may come out before earlier lines.
class StandardErrorLogEcho {
 public:
  static constexpr std::chrono::milliseconds defaultGatherWindow{2};

  explicit StandardErrorLogEcho(std::shared_ptr<AppendableLogManager> store,
                                std::FILE* output = stderr,
                                std::chrono::milliseconds gatherWindow = defaultGatherWindow);
  // Stops echoing, then writes everything that waits, growing entries included.
  ~StandardErrorLogEcho();
  StandardErrorLogEcho(const StandardErrorLogEcho&) = delete;
  StandardErrorLogEcho& operator=(const StandardErrorLogEcho&) = delete;

  // Writes every growing entry that is still held and not yet written, then
  // everything else that waits; returns once it is written and flushed.
  void flushPending();
  // Writes every line that waits; returns once it is written and flushed.
  void flush();

  static std::string formatLine(const LogEntry& entry);

 private:
  // More than this waiting makes the logger write it itself, so a stuck stream
  // holds back the loggers instead of growing the queue without bound.
  static constexpr std::size_t maxQueuedBytes = 1 << 20;

  void onChange(const LogChange& change);
  // Adds whole lines to the queue and wakes the writer if it sleeps.
  void enqueue(const std::string& lines);
  // Writes what is queued; batches are written one at a time, in the order taken.
  void drain();
  void writerLoop();

  std::shared_ptr<AppendableLogManager> store_;
  std::FILE* output_;
  const std::chrono::milliseconds gatherWindow_;

  std::mutex mutex_;  // guards the members up to writeMutex_
  std::condition_variable wake_;
  std::string queued_;  // whole lines, oldest first
  std::unordered_set<halvex::Uuid> pending_;
  bool writerAsleep_ = false;
  bool stopping_ = false;

  std::mutex writeMutex_;  // held while one batch is written
  std::string batch_;      // the batch being written; guarded by writeMutex_

  std::thread writer_;
  AppendableLogManager::Subscription subscription_;
};

}  // namespace velkora

#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "halvex/core/BatchingWriter.h"
#include "velkora/log/AppendableLogManager.h"

namespace velkora {

// Echoes the log store to a stream (standard error by default), one line per entry:
// "<UTC time> <level> <source>: <message>". An entry made empty (a streamed answer
// that will grow) is written once, when it is finished, or by flushPending() at
// shutdown.
//
// The message cannot steer a terminal: line breaks are shown as \n and \r, a tab
// as \t, other C0 controls, DEL and bytes that are not well-formed UTF-8 as \xHH
// (lower-case hex), and the C1 controls U+0080 to U+009F as \u00HH. A backslash
// stays as it is.
//
// Lines are written whole and in the order their changes reached the echo, so the
// lines of one thread keep their order. They are not written by the thread that
// logs: a halvex::BatchingWriter writes the lines of a burst together, about
// `gatherWindow` after the first of them.
//
// A stream that is not read fast enough (a pipe nobody reads, a paused terminal)
// never holds up whoever logs: while it takes one batch, about 1 MiB of lines waits
// and later lines are dropped; once it takes text again, a line after the last one
// kept tells how many were lost ("<n> log lines were dropped because standard
// error was not read fast enough."). The log store keeps its entries regardless.
//
// A write that fails (a closed pipe, a full disk) never stops the echo nor whoever
// logs: the lines are dropped, later batches are tried again, and the first failure
// is said once on `noticeOutput` (standard output by default).
//
// Thread safety: every function may be called from any thread. The streams must
// stay open until the echo is destroyed, and nothing else should write to it
// while lines wait, or those writes may come out before earlier lines.
class StandardErrorLogEcho {
 public:
  explicit StandardErrorLogEcho(
      std::shared_ptr<AppendableLogManager> store, std::FILE* output = stderr,
      std::chrono::milliseconds gatherWindow = halvex::BatchingWriter::defaultWindow,
      std::FILE* noticeOutput = stdout);
  // Stops echoing, then writes everything that waits, growing entries included.
  ~StandardErrorLogEcho();
  StandardErrorLogEcho(const StandardErrorLogEcho&) = delete;
  StandardErrorLogEcho& operator=(const StandardErrorLogEcho&) = delete;

  // Writes every growing entry that is still held and not yet written, then
  // everything else that waits; returns once it is written and flushed. Both
  // flushes wait for the stream, so they are for shutdown and tests, not for
  // threads that serve.
  void flushPending();
  // Writes every line that waits; returns once it is written and flushed.
  void flush() { writer_.flush(); }

  static std::string formatLine(const LogEntry& entry);

 private:
  void onChange(const LogChange& change);

  std::shared_ptr<AppendableLogManager> store_;
  halvex::BatchingWriter writer_;
  std::mutex mutex_;
  std::unordered_set<halvex::Uuid> pending_;
  AppendableLogManager::Subscription subscription_;
};

}  // namespace velkora

#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "velkora/gateway/AppendableLogManager.h"

namespace velkora {

// Echoes the log store to a stream (standard error by default), one line per entry:
// "<UTC time> <level> <source>: <message>". An entry made empty (a streamed answer
// that will grow) is written once, when it is finished, or by flushPending() at
// shutdown. Lines are written whole; safe with writers on several threads.
class StandardErrorLogEcho {
 public:
  explicit StandardErrorLogEcho(std::shared_ptr<AppendableLogManager> store,
                                std::FILE* output = stderr);

  // Writes every growing entry that is still held and not yet written.
  void flushPending();

  static std::string formatLine(const LogEntry& entry);

 private:
  void onChange(const LogChange& change);
  void write(const LogEntry& entry);

  std::shared_ptr<AppendableLogManager> store_;
  std::FILE* output_;
  std::mutex mutex_;
  std::unordered_set<halvex::Uuid> pending_;
  AppendableLogManager::Subscription subscription_;
};

}  // namespace velkora

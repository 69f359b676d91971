#pragma once

#include <string>
#include <vector>

#include "halvex/core/Uuid.h"
#include "velkora/log/LogEntry.h"

namespace velkora {

// The log-store interface. Implementations are safe to call from any thread.
class LogManager {
 public:
  virtual ~LogManager() = default;

  // Adds an entry stamped with the current time.
  virtual void log(const std::string& message, const std::string& source, LogLevel level,
                   const halvex::Uuid& id) = 0;
  // Appends text to the message of the oldest entry with this id; no entry, no change.
  virtual void append(const std::string& text, const halvex::Uuid& toEntry) = 0;
  // Removes every entry.
  virtual void clear() = 0;
  // A snapshot of every entry held, oldest first.
  virtual std::vector<LogEntry> entries() const = 0;

  // Tells observers that the entry with this id will not grow any more (a
  // streamed answer ended). Changes nothing; the default does nothing.
  virtual void finishEntry(const halvex::Uuid& id) { (void)id; }
};

}  // namespace velkora

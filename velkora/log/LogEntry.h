#pragma once

#include <chrono>
#include <string>

#include "halvex/core/Uuid.h"
#include "velkora/log/LogLevel.h"

namespace velkora {

// One user-visible event. Only `message` changes after creation (text is appended).
struct LogEntry {
  halvex::Uuid id;
  std::chrono::system_clock::time_point timestamp;
  std::string source;
  LogLevel level = LogLevel::info;
  std::string message;
};

}  // namespace velkora

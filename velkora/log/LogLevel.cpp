/*
 * Maps levels to words and back, parsing through rawValue() so the two spellings cannot diverge.
 */
#include "velkora/log/LogLevel.h"

namespace velkora {

std::string_view rawValue(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "info";
}

std::optional<LogLevel> logLevelFromRawValue(std::string_view raw) {
  // A level left out of this list would never parse.
  for (LogLevel level : {LogLevel::info, LogLevel::warning, LogLevel::error}) {
    if (rawValue(level) == raw) return level;
  }
  return std::nullopt;
}

}  // namespace velkora

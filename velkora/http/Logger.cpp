/*
 * Drops messages below the logger's level and passes the rest to the sink if one is set, otherwise
 * to standard error.
 */
#include "velkora/http/Logger.h"

#include <cstdio>

namespace velkora::http {

Logger::Logger(std::string label) : label_(std::move(label)) {}

std::string_view levelName(Logger::Level level) {
  switch (level) {
    case Logger::Level::trace:
      return "TRACE";
    case Logger::Level::debug:
      return "DEBUG";
    case Logger::Level::info:
      return "INFO";
    case Logger::Level::notice:
      return "NOTICE";
    case Logger::Level::warning:
      return "WARNING";
    case Logger::Level::error:
      return "ERROR";
    case Logger::Level::critical:
      return "CRITICAL";
  }
  return "?";
}

void Logger::log(Level level, const std::string& message) const {
  // Relies on the enumerators being declared from least to most severe: at the default info, debug
  // is dropped and notice passes.
  if (level < level_) return;
  if (sink_) {
    (*sink_)(level, label_, message);
    return;
  }
  // One fprintf per line keeps lines from different threads whole.
  std::fprintf(stderr, "[ %s ] %s: %s\n", std::string(levelName(level)).c_str(), label_.c_str(),
               message.c_str());
}

}  // namespace velkora::http

#pragma once

#include <optional>
#include <string_view>

namespace velkora {

// Severity of a log entry; its raw value is the lower-case word.
enum class LogLevel { info, warning, error };

// "info", "warning" or "error".
std::string_view rawValue(LogLevel level);
// Exact match on the raw word ("Warning" gives none).
std::optional<LogLevel> logLevelFromRawValue(std::string_view raw);

}  // namespace velkora

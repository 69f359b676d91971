#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkora::bedrock {

// Parses the ISO 8601 timestamps AWS tools write: "2026-12-17T20:00:00Z",
// with optional fractional seconds and a "Z", "+hh:mm" or "-hh:mm" offset (or
// "UTC"). None for anything else, including impossible dates. Thread-safe.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string formatIso8601(std::chrono::system_clock::time_point time);

// "YYYYMMDDTHHMMSSZ" in UTC, as request signatures date themselves. Throws
// std::invalid_argument for a time outside the years 0 to 9999.
std::string amzDate(std::chrono::system_clock::time_point time);
// The same into `out` (kAmzDateSize chars, not terminated), without an allocation.
inline constexpr std::size_t kAmzDateSize = 16;
void writeAmzDate(std::chrono::system_clock::time_point time, char* out);

}  // namespace velkora::bedrock

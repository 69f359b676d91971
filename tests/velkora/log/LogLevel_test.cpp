/*
 * Checks that each log level turns into its raw word and back, and that a word differing in case,
 * spacing or spelling gives no level instead of the nearest one.
 */
#include "velkora/log/LogLevel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velkora {
namespace {

TEST(LogLevel, RawValuesRoundTrip) {
  for (auto [level, raw] :
       {std::pair{LogLevel::info, "info"}, std::pair{LogLevel::warning, "warning"},
        std::pair{LogLevel::error, "error"}}) {
    EXPECT_EQ(rawValue(level), raw);
    EXPECT_EQ(logLevelFromRawValue(raw), level);
  }
}

TEST(LogLevel, OnlyTheExactWordMakesALevel) {
  for (const char* raw : {"Warning", "INFO", "error ", " info", "", "warn", "debug"}) {
    EXPECT_EQ(logLevelFromRawValue(raw), std::nullopt) << '"' << raw << '"';
  }
}

}  // namespace
}  // namespace velkora

/*
 * Pins the conversions between timestamps as text and system_clock time points. parseIso8601 gives
 * an optional that is empty for unreadable text, formatIso8601 writes a form that parses back to
 * the same instant, and amzDate writes the compact form without separators.
 */
#include "velkora/bedrock/AwsTime.h"

#include <gtest/gtest.h>

namespace velkora::bedrock {
namespace {

using namespace std::chrono;

TEST(AwsTimeTest, ReadsTheFormsAwsToolsWrite) {
  auto base = sys_days(2026y / December / 17) + 20h;
  struct Case {
    const char* text;
    system_clock::time_point expected;
  };
  for (const Case& c : {
           // Text without a zone counts as UTC, and an offset is subtracted: 21:30 at +01:30 and
           // 18:00 at -0200 both mean 20:00 UTC.
           Case{"2026-12-17T20:00:00Z", base},
           Case{"2026-12-17T20:00:00UTC", base},
           Case{"2026-12-17T20:00:00", base},
           Case{"2026-12-17T20:00:00.250Z", base + 250ms},
           Case{"2026-12-17T21:30:00+01:30", base},
           Case{"2026-12-17T18:00:00-0200", base},
           Case{"2026-12-17 20:00:00Z", base},
       }) {
    auto parsed = parseIso8601(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  EXPECT_EQ(formatIso8601(base + 5s), "2026-12-17T20:00:05Z");
  EXPECT_EQ(parseIso8601(formatIso8601(base)), base);
}

TEST(AwsTimeTest, RefusesWhatIsNotATime) {
  // Month lengths are checked, hour 24 is refused, a fraction needs a digit after its dot, and
  // bare epoch seconds are not accepted.
  for (const char* text : {"", "tomorrow", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                           "2026-12-17T24:00:00Z", "2026-12-17T20:00:00X", "2026-12-17T20:00:00.Z",
                           "2026-12-17T20:00:00+25:00", "1766000000"}) {
    EXPECT_FALSE(parseIso8601(text).has_value()) << text;
  }
}

TEST(AwsTimeTest, AmzDateTable) {
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "19700101T000000Z"},
      {sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
       "20240229T235959Z"},
      {sys_days{year{2025} / 12 / 31} + hours{9} + minutes{5} + seconds{7}, "20251231T090507Z"},
      {sys_days{year{2100} / 3 / 1}, "21000301T000000Z"},
  };
  // Fractions are cut, not rounded: 23:59:59.999 on 29 February 2024 stays 235959 instead of
  // rolling into March.
  for (const auto& c : cases) EXPECT_EQ(amzDate(c.time), c.text);
}

}  // namespace
}  // namespace velkora::bedrock

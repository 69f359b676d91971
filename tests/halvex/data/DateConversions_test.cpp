/*
 * Checks the conversion between instants and text under chosen time zones and locales. Each test
 * sets its variables through ScopedEnvironment before converting, since the result depends on the
 * environment at the time of the call. UTC text holds whole seconds, a bare date means the start
 * of that day in the local zone, and dateToLocalString() applies a pattern in the local zone and
 * language. Expected instants are written in UTC, so they do not depend on the machine's own
 * settings.
 */
#include "halvex/data/DateConversions.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/ScopedEnvironment.h"

namespace halvex::data {
namespace {

using namespace std::chrono;
using velkora::testing::ScopedEnvironment;

// 2024-03-05T14:07:09.750Z
const Date instant = sys_days{2024y / March / 5} + 14h + 7min + 9s + 750ms;

struct Setting {
  const char* tz;
  const char* lang;
  const char* localDefault;  // the instant with "yyyy-MM-dd h:mm a"
  Date localMidnight;        // 2024-03-05 00:00 in that zone
};

// Local midnight follows from the offset: New York is at UTC-5 on that day, so it falls at 05:00
// UTC; Tokyo is at UTC+9, so it falls at 15:00 UTC on 4 March.
const Setting settings[] = {
    {"America/New_York", "en_US.UTF-8", "2024-03-05 9:07 AM", sys_days{2024y / March / 5} + 5h},
    {"America/New_York", "ja_JP.UTF-8", "2024-03-05 9:07 午前", sys_days{2024y / March / 5} + 5h},
    {"Asia/Tokyo", "en_US.UTF-8", "2024-03-05 11:07 PM", sys_days{2024y / March / 4} + 15h},
    {"Asia/Tokyo", "ja_JP.UTF-8", "2024-03-05 11:07 午後", sys_days{2024y / March / 4} + 15h},
};

TEST(DateConversionsTest, ConversionsUnderTwoZonesAndTwoLocales) {
  for (const auto& s : settings) {
    SCOPED_TRACE(std::string(s.tz) + " " + s.lang);
    // LC_ALL and LC_TIME take precedence over LANG, so they are cleared to let LANG decide.
    ScopedEnvironment env{
        {"TZ", s.tz}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", s.lang}};

    EXPECT_EQ(dateToUTCString(instant), "2024-03-05T14:07:09Z");
    EXPECT_EQ(dateToLocalString(instant), s.localDefault);
    EXPECT_EQ(dateToLocalString(instant, "yyyy"), "2024");

    EXPECT_EQ(dateFromString("2024-03-05T14:07:09Z"),
              sys_days{2024y / March / 5} + 14h + 7min + 9s);
    EXPECT_EQ(dateFromString("2024-03-05T15:07:09+01:00"),
              sys_days{2024y / March / 5} + 14h + 7min + 9s);
    EXPECT_EQ(dateFromString("2024-03-05"), s.localMidnight);
    // Parsing is strict: no surrounding or inner blanks, no fraction of a second, no time without
    // a zone, and no day the calendar lacks, such as 30 February.
    for (const char* bad :
         {"05.03.2024", "2024-03-05T14:07:09", "2024-03-05T14:07:09.123Z", "2024-03-05 ",
          " 2024-03-05", "\t2024-03-05", "2024- 03-05", " 2024-03-05T14:07:09Z",
          "2024-03-05T14: 07:09Z", "2024-13-05", "2024-02-30", "", "yesterday"}) {
      EXPECT_FALSE(dateFromString(bad)) << bad;
    }
  }
}

TEST(DateConversionsTest, UtcTextRoundTripsAndKeepsWholeSeconds) {
  ScopedEnvironment env{{"TZ", "Asia/Kolkata"}};
  // The 999 ms are cut off; rounding would give 2000-01-01T00:00:00Z.
  EXPECT_EQ(dateToUTCString(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
            "1999-12-31T23:59:59Z");
  const Date date = sys_days{2031y / July / 1} + 1s;
  EXPECT_EQ(dateFromString(dateToUTCString(date)), date);
}

TEST(DateConversionsTest, DatesOfEveryYearFromOneToNineThousandNineHundredNinetyNineConvert) {
  ScopedEnvironment env{
      {"TZ", "Asia/Tokyo"}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}};
  // 1677-09-21 and 2262-04-12 lie just beyond what a signed 64-bit count of nanoseconds since 1970
  // can hold, so a conversion that passed through one would overflow there.
  const std::pair<const char*, Date> instants[] = {
      {"0001-01-01T00:00:00Z", sys_days{1y / January / 1}},
      {"1677-09-21T00:00:00Z", sys_days{1677y / September / 21}},
      {"2262-04-12T00:00:00Z", sys_days{2262y / April / 12}},
      {"2300-01-01T00:00:00Z", sys_days{2300y / January / 1}},
      {"9999-12-31T23:59:59Z", sys_days{9999y / December / 31} + 23h + 59min + 59s},
  };
  for (const auto& [text, date] : instants) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dateToUTCString(date), text);
    EXPECT_EQ(dateFromString(text), date);
  }
  // Dates alone: Tokyo's midnights, nine hours before UTC's.
  for (const auto day : {sys_days{2300y / January / 1}, sys_days{9999y / December / 31}}) {
    const std::string text = dateToUTCString(day).substr(0, 10);
    SCOPED_TRACE(text);
    EXPECT_EQ(dateFromString(text), day - 9h);
    EXPECT_EQ(dateToLocalString(day - 9h, "yyyy-MM-dd HH:mm"), text + " 00:00");
  }
}

TEST(DateConversionsTest, ADayStartsAtItsFirstInstantWhereMidnightIsSkippedOrRepeated) {
  struct Case {
    const char* tz;
    const char* day;
    Date start;
    const char* local;  // the start as that zone shows it
  };
  // For Havana on 10 March, midnight at UTC-5 would be 05:00 UTC, the moment the clock shows 01:00
  // at UTC-4. On 3 November 00:00 occurs at 04:00 and again at 05:00 UTC, and the earlier one
  // counts.
  const Case cases[] = {
      // Clocks jump from 00:00 to 01:00.
      {"America/Sao_Paulo", "2018-11-04", sys_days{2018y / November / 4} + 3h, "01:00 -02:00"},
      {"America/Havana", "2024-03-10", sys_days{2024y / March / 10} + 5h, "01:00 -04:00"},
      // Clocks go back from 01:00 to 00:00: midnight comes twice.
      {"America/Havana", "2024-11-03", sys_days{2024y / November / 3} + 4h, "00:00 -04:00"},
      {"America/Havana", "2024-07-01", sys_days{2024y / July / 1} + 4h, "00:00 -04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.day);
    ScopedEnvironment env{{"TZ", c.tz}};
    EXPECT_EQ(dateFromString(c.day), c.start);
    EXPECT_EQ(dateToLocalString(c.start, "yyyy-MM-dd HH:mm xxx"),
              std::string(c.day) + " " + c.local);
  }
}

TEST(DateConversionsTest, LocalTimeIsTheCLibrarysWhateverFormTheZoneTakes) {
  const Date summer = sys_days{2024y / July / 1} + 12h;
  const Date winter = sys_days{2024y / January / 15} + 12h;
  {
    // POSIX rules count offsets west of Greenwich as positive, so CET-1 is UTC+1 and CEST is
    // UTC+2. 12:00 UTC is therefore 14:00 in July, and midnight on 1 July is 22:00 UTC the day
    // before.
    ScopedEnvironment env{{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};
    EXPECT_EQ(dateToLocalString(summer, "HH:mm xxx"), "14:00 +02:00");
    EXPECT_EQ(dateToLocalString(winter, "HH:mm xxx"), "13:00 +01:00");
    EXPECT_EQ(dateFromString("2024-07-01"), sys_days{2024y / June / 30} + 22h);
  }
  // The same local time as localtime_r, for rules, zone names ICU reads alike
  // or otherwise, paths and names nobody knows (UTC).
  for (const char* tz :
       {"CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30", "JST-9", "EST5EDT", "Europe/Berlin",
        ":America/New_York", "PST", "/usr/share/zoneinfo/Asia/Tokyo", "Nowhere/Special", ""}) {
    SCOPED_TRACE(tz);
    ScopedEnvironment env{{"TZ", tz}};
    ::tzset();
    for (const Date date : {summer, winter}) {
      const std::time_t seconds = timeTFromDate(date);
      std::tm tm{};
      // localtime_r need not read TZ again by itself, hence the tzset() after each change.
      localtime_r(&seconds, &tm);
      char expected[32];
      std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &tm);
      EXPECT_EQ(dateToLocalString(date, "yyyy-MM-dd HH:mm"), expected);
    }
  }
}

// LC_TIME beats LANG, so the Japanese setting does not show. LC_ALL beats both: German names
// appear although LC_TIME still asks for English. The encoding and modifier in de_DE.UTF-8@euro
// must not get in the way, and C gives the English form.
TEST(DateConversionsTest, LocaleVariablesFollowTheirOrderAndPosixNamesAreUnderstood) {
  ScopedEnvironment env{
      {"TZ", "UTC"}, {"LANG", "ja_JP.UTF-8"}, {"LC_TIME", "en_US.UTF-8"}, {"LC_ALL", nullptr}};
  EXPECT_EQ(dateToLocalString(instant), "2024-03-05 2:07 PM");
  env.set("LC_ALL", "C");
  EXPECT_EQ(dateToLocalString(instant), "2024-03-05 2:07 PM");
  env.set("LC_ALL", "de_DE.UTF-8@euro");
  EXPECT_EQ(dateToLocalString(instant, "EEEE d. MMMM"), "Dienstag 5. März");
}

}  // namespace
}  // namespace halvex::data

#include "halvex/data/DateConversions.h"

#include <gtest/gtest.h>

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

const Setting settings[] = {
    {"America/New_York", "en_US.UTF-8", "2024-03-05 9:07 AM", sys_days{2024y / March / 5} + 5h},
    {"America/New_York", "ja_JP.UTF-8", "2024-03-05 9:07 午前", sys_days{2024y / March / 5} + 5h},
    {"Asia/Tokyo", "en_US.UTF-8", "2024-03-05 11:07 PM", sys_days{2024y / March / 4} + 15h},
    {"Asia/Tokyo", "ja_JP.UTF-8", "2024-03-05 11:07 午後", sys_days{2024y / March / 4} + 15h},
};

TEST(DateConversionsTest, ConversionsUnderTwoZonesAndTwoLocales) {
  for (const auto& s : settings) {
    SCOPED_TRACE(std::string(s.tz) + " " + s.lang);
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
    for (const char* bad : {"05.03.2024", "2024-03-05T14:07:09", "2024-03-05T14:07:09.123Z",
                            "2024-03-05 ", "2024-13-05", "2024-02-30", "", "yesterday"}) {
      EXPECT_FALSE(dateFromString(bad)) << bad;
    }
  }
}

TEST(DateConversionsTest, UtcTextRoundTripsAndKeepsWholeSeconds) {
  ScopedEnvironment env{{"TZ", "Asia/Kolkata"}};
  EXPECT_EQ(dateToUTCString(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
            "1999-12-31T23:59:59Z");
  const Date date = sys_days{2031y / July / 1} + 1s;
  EXPECT_EQ(dateFromString(dateToUTCString(date)), date);
}

TEST(DateConversionsTest, DatesOfEveryYearFromOneToNineThousandNineHundredNinetyNineConvert) {
  ScopedEnvironment env{
      {"TZ", "Asia/Tokyo"}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}};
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

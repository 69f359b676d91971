/*
 * Checks how iCalendar text is parsed and expanded into the occurrences that fall in a span of
 * time. Small helpers build the text, and the results are sorted by start before they are
 * compared. Expected values are either written out by hand or come from libical walking the same
 * rule from its first start, which is slow but simple. The tests set TZ themselves, because dates
 * and times without a zone depend on it.
 */
#include "halvex/data/ICalendarFile.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/ScopedEnvironment.h"

namespace halvex::data {
namespace {

using namespace std::chrono;
using velkora::testing::ScopedEnvironment;

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// The lines argument has to end with its own CRLF, since END:VEVENT follows it directly.
std::string event(const std::string& uid, const std::string& summary, const std::string& lines) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary +
         "\r\n" + lines + "END:VEVENT\r\n";
}

Date utc(year_month_day day, hours h = 0h, minutes m = 0min) { return sys_days{day} + h + m; }

// Text that does not parse gives an empty list, just like a span without events. Sorting lets
// tests compare by position without relying on the order in which occurrences are delivered.
std::vector<EventOccurrence> occurrencesOf(const std::string& text, Date start, Date end) {
  auto file = ICalendarFile::parse(text, "fallback");
  std::vector<EventOccurrence> out;
  if (file) file->occurrences(start, end, out);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

// Written in UTC whatever TZ says, with fractions of a second dropped, so a failed comparison
// shows readable dates. The result has 20 characters, which fits the buffer.
std::string text(Date d) {
  const std::time_t t = floor<seconds>(d).time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

std::vector<std::string> startsOf(const std::vector<EventOccurrence>& occurrences) {
  std::vector<std::string> out;
  for (const auto& o : occurrences) out.push_back(text(o.start));
  return out;
}

TEST(ICalendarFileTest, FrequentSeriesKeepTheirOccurrencesLongAfterTheyBegan) {
  ScopedEnvironment tz{{"TZ", "UTC"}};
  struct Case {
    const char* name;
    std::string lines;
    Date from;
    Date to;
    std::size_t count;
    Date first;
  };
  // The hourly series runs at half past, so its day has 24 starts from 00:30, and a minutely day
  // has 24 * 60 = 1440. Two days hold 172800 seconds, so the secondly series is cut at 100000.
  // Counted from 2010 instead, that cap would be used up after about 28 hours, on 2 January 2010.
  const Case cases[] = {
      {"hourly since 2010", "DTSTART:20100105T093000Z\r\nDURATION:PT10M\r\nRRULE:FREQ=HOURLY\r\n",
       utc(2024y / March / 15), utc(2024y / March / 16), 24, utc(2024y / March / 15, 0h, 30min)},
      {"minutely, day 100", "DTSTART:20240101T000000Z\r\nDURATION:PT30S\r\nRRULE:FREQ=MINUTELY\r\n",
       utc(2024y / April / 10), utc(2024y / April / 11), 1440, utc(2024y / April / 10)},
      // The cap counts the span's own occurrences, from its start.
      {"capped inside the span",
       "DTSTART:20100101T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY\r\n", utc(2024y / May / 1),
       utc(2024y / May / 3), 100000, utc(2024y / May / 1)},
      // libical gives the same date again and again for this one.
      {"hours of a date", "DTSTART;VALUE=DATE:20240101\r\nRRULE:FREQ=HOURLY\r\n",
       utc(2024y / January / 1), utc(2024y / January / 2), 1, utc(2024y / January / 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = occurrencesOf(calendar(event("s", "Series", c.lines)), c.from, c.to);
    EXPECT_EQ(found.size(), c.count);
    // A failed EXPECT_EQ lets the test go on, and front() of an empty list is undefined.
    if (!found.empty()) {
      EXPECT_EQ(text(found.front().start), text(c.first));
    }
  }
}

// Occurrences of a rule walked from its start by libical itself: what an
// expansion that begins at the span must agree with.
std::vector<std::string> walkedFromTheStart(const std::string& rule, const std::string& dtstart,
                                            const char* zoneName, seconds length, Date from,
                                            Date to) {
  icaltimetype start = icaltime_from_string(dtstart.c_str());
  icaltimezone* zone = zoneName ? icaltimezone_get_builtin_timezone(zoneName) : nullptr;
  // Without a zone name this also clears the UTC zone that a trailing Z gives the start, so the
  // written values are turned into seconds as they stand.
  start.zone = zone;
  icalrecur_iterator* it =
      icalrecur_iterator_new(icalrecurrencetype_from_string(rule.c_str()), start);
  std::vector<std::string> out;
  // A null time marks the end of a rule limited by COUNT or UNTIL. A rule without a limit is ended
  // by the break below.
  for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
       t = icalrecur_iterator_next(it)) {
    // The tests run in UTC, so dates and floating times read as UTC too.
    const Date s =
        Date{} + seconds(zone ? icaltime_as_timet_with_zone(t, zone) : icaltime_as_timet(t));
    // Starts come in ascending order, so the first one at or past the end of the span finishes the
    // walk. Leaving by break still reaches the call that frees the iterator.
    if (s >= to) break;
    // An occurrence that began earlier counts while it is still running. With 30 minutes and a
    // span from midnight, 23:45 is in, but 23:30 ends exactly at midnight and is out.
    if (s + length > from) out.push_back(text(s));
  }
  icalrecur_iterator_free(it);
  return out;
}

TEST(ICalendarFileTest, ExpandingFromASpanAgreesWithWalkingFromTheStart) {
  ScopedEnvironment tz{{"TZ", "UTC"}};
  struct Case {
    const char* rule;
    const char* dtstart;
    const char* zone;  // TZID of the start; none: UTC, floating or a date as written
    Date from;
    Date to;
  };
  // The rule with UNTIL appears twice: its last start is 9 March at 12:00, which lies inside the
  // first span and before the second, so the second finds nothing. COUNT=600 weeks from January
  // 2015 runs into 2026, so that limit is not reached here.
  const Case cases[] = {
      // Sub-daily steps across the end of summer time, with intervals that
      // do not divide a day.
      {"FREQ=HOURLY;INTERVAL=5", "20230405T093000", "Europe/Berlin", utc(2023y / October / 28),
       utc(2023y / October / 30)},
      {"FREQ=MINUTELY;INTERVAL=7", "20231201T101500Z", nullptr, utc(2024y / January / 3),
       utc(2024y / January / 3, 6h)},
      {"FREQ=SECONDLY;INTERVAL=13", "20240101T000000Z", nullptr, utc(2024y / January / 1, 12h),
       utc(2024y / January / 1, 12h, 10min)},
      {"FREQ=HOURLY;BYDAY=MO;BYHOUR=9,10,17", "20230102T090000Z", nullptr, utc(2024y / March / 10),
       utc(2024y / March / 20)},
      {"FREQ=HOURLY;INTERVAL=3", "20230301T013000", nullptr, utc(2024y / February / 28),
       utc(2024y / March / 2)},
      {"FREQ=DAILY;INTERVAL=3", "20100105T093000", "Europe/Berlin", utc(2024y / March / 25),
       utc(2024y / April / 5)},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", "20100105T093000Z", nullptr, utc(2024y / March / 1),
       utc(2024y / May / 1)},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20100129T180000", "America/New_York", utc(2024y / January / 1),
       utc(2024y / July / 1)},
      {"FREQ=MONTHLY;BYMONTHDAY=31", "20100131T080000Z", nullptr, utc(2024y / January / 15),
       utc(2024y / June / 15)},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "20100328", nullptr, utc(2020y / January / 1),
       utc(2025y / January / 1)},
      {"FREQ=WEEKLY;BYDAY=TU,TH", "20150106", nullptr, utc(2024y / February / 26),
       utc(2024y / March / 9)},
      {"FREQ=DAILY;UNTIL=20240310T000000Z", "20100101T120000Z", nullptr, utc(2024y / March / 1),
       utc(2024y / March / 20)},
      {"FREQ=DAILY;UNTIL=20240310T000000Z", "20100101T120000Z", nullptr, utc(2024y / April / 1),
       utc(2024y / April / 20)},
      {"FREQ=WEEKLY;COUNT=600", "20150106T120000Z", nullptr, utc(2024y / February / 1),
       utc(2024y / March / 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " from " + c.dtstart);
    // Eight characters are a bare date such as 20100328; a time of day makes the string longer.
    const bool allDay = std::string(c.dtstart).size() == 8;
    const std::string start = std::string(allDay   ? "DTSTART;VALUE=DATE:"
                                          : c.zone ? "DTSTART;TZID="
                                                   : "DTSTART:") +
                              (c.zone && !allDay ? std::string(c.zone) + ":" : "") + c.dtstart +
                              "\r\n";
    // Has to match the DURATION written into the event below, as the walk uses it to decide what
    // overlaps the span.
    const seconds length = allDay ? seconds(days(1)) : seconds(minutes(30));
    const std::string text = calendar(event(
        "r", "Rule",
        start + (allDay ? "DURATION:P1D" : "DURATION:PT30M") + "\r\nRRULE:" + c.rule + "\r\n"));
    auto file = ICalendarFile::parse(text, "r");
    ASSERT_TRUE(file);
    // Asked for its span, a later one, and the first again: the occurrences
    // kept from one query serve the next only where they agree.
    const Date later = c.to + (c.to - c.from);
    // The second span is as long as the first and begins where that one ends: 28 to 30 October is
    // followed by 30 October to 1 November. One file object answers the three queries, so anything
    // it keeps from one is there for the next.
    for (auto [from, to] :
         {std::pair{c.from, c.to}, std::pair{c.to, later}, std::pair{c.from, c.to}}) {
      std::vector<EventOccurrence> found;
      file->occurrences(from, to, found);
      std::sort(found.begin(), found.end(),
                [](const auto& a, const auto& b) { return a.start < b.start; });
      const auto expected = walkedFromTheStart(c.rule, c.dtstart, c.zone, length, from, to);
      // Two empty lists would agree without proving anything, so only a rule with UNTIL may have
      // none.
      EXPECT_FALSE(expected.empty() && std::string(c.rule).find("UNTIL") == std::string::npos);
      EXPECT_EQ(startsOf(found), expected);
    }
  }
}

TEST(ICalendarFileTest, EveryCalendarOfAFileIsRead) {
  ScopedEnvironment tz{{"TZ", "UTC"}};
  // The second calendar defines the zone its event names.
  const std::string text =
      calendar(event("christmas", "Christmas Day",
                     "DTSTART;VALUE=DATE:20241225\r\nDTEND;VALUE=DATE:20241226\r\n")) +
      calendar(
          "BEGIN:VTIMEZONE\r\nTZID:Far East\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
          "TZOFFSETFROM:+1000\r\nTZOFFSETTO:+1000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
          event("boxing", "Boxing Day",
                "DTSTART;TZID=Far East:20241226T090000\r\nDURATION:PT1H\r\n"));
  const auto found = occurrencesOf(text, utc(2024y / December / 1), utc(2025y / January / 1));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].summary, "Christmas Day");
  EXPECT_EQ(found[1].summary, "Boxing Day");
  // 09:00 at ten hours ahead of UTC is 23:00 on the day before.
  EXPECT_EQ(found[1].start, utc(2024y / December / 25, 23h));
}

TEST(ICalendarFileTest, DateExceptionsAndCancelledInstancesRemoveTheirOccurrences) {
  ScopedEnvironment tz{{"TZ", "America/New_York"}};
  // Daily at 23:30 in Berlin: on 12 March that is still 12 March there
  // (22:30 UTC, 18:30 in New York). 14 March is cancelled, 15 March moved.
  const std::string series =
      event("daily", "Daily",
            "DTSTART;TZID=Europe/Berlin:20240310T233000\r\nDURATION:PT15M\r\n"
            "RRULE:FREQ=DAILY;COUNT=7\r\nEXDATE;VALUE=DATE:20240312\r\n") +
      event("daily", "Daily",
            "RECURRENCE-ID;TZID=Europe/Berlin:20240314T233000\r\nSTATUS:CANCELLED\r\n"
            "DTSTART;TZID=Europe/Berlin:20240314T233000\r\nDURATION:PT15M\r\n") +
      event("daily", "Moved",
            "RECURRENCE-ID;TZID=Europe/Berlin:20240315T233000\r\n"
            "DTSTART;TZID=Europe/Berlin:20240315T200000\r\nDURATION:PT15M\r\n") +
      // A cancelled instance whose series is not in the file is no event either.
      event("elsewhere", "Gone",
            "RECURRENCE-ID:20240313T100000Z\r\nSTATUS:CANCELLED\r\n"
            "DTSTART:20240313T100000Z\r\nDURATION:PT1H\r\n");
  const auto found =
      occurrencesOf(calendar(series), utc(2024y / March / 1), utc(2024y / April / 1));
  std::vector<std::pair<std::string, Date>> got;
  for (const auto& o : found) got.emplace_back(o.summary, o.start);
  // COUNT=7 covers 10 to 16 March, and a removed day still uses up its place, so 16 March stays
  // the last. Without the excluded, cancelled and moved days four are left, and the moved one
  // joins them at 20:00 in Berlin, which is 19:00 UTC.
  const std::vector<std::pair<std::string, Date>> expected = {
      {"Daily", utc(2024y / March / 10, 22h, 30min)},
      {"Daily", utc(2024y / March / 11, 22h, 30min)},
      {"Daily", utc(2024y / March / 13, 22h, 30min)},
      {"Moved", utc(2024y / March / 15, 19h)},
      {"Daily", utc(2024y / March / 16, 22h, 30min)},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace halvex::data

/*
 * Checks a calendar store kept as plain folders: a calendar is a folder under one root, with its
 * name and colour in small files, and its events are .ics files beside them. The fixture makes two
 * calendars with one event apiece and points the kit at them through an environment variable, with
 * Berlin as the local zone. Tests then go one of two ways. They write files by hand and query them
 * through the kit, or create events through the kit and look at the files and at what a query
 * finds.
 */
#include "halvex/data/MyEventKit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "tests/support/FakeEnv.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace halvex::data {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using velkora::testing::runSync;
using velkora::testing::ScopedEnvironment;

std::string ics(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// The start and end arguments are whole property lines without a line end, which is added here.
// The extra argument has to bring its own CRLF after every line, because END:VEVENT follows it
// directly.
std::string event(const std::string& uid, const std::string& summary, const std::string& start,
                  const std::string& end, const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary +
         "\r\n" + start + "\r\n" + end + "\r\n" + extra + "END:VEVENT\r\n";
}

Date utc(year_month_day day, hours h = 0h, minutes m = 0min) { return sys_days{day} + h + m; }

// Keeps the order of the events, so comparing titles also checks how a query sorts them.
std::vector<std::string> titles(const std::vector<MyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.title);
  return out;
}

// kit_ is declared after env_, so it is built once the variables are set. The constructor body
// runs later still, which means that kit_ exists before the calendars do and has to find folders
// that appear afterwards.
class MyEventKitTest : public ::testing::Test {
 protected:
  MyEventKitTest() {
    calendar("home", "Home");
    calendar("work", "Work");
    // The line end is not part of the colour. The other calendar gets no such file, and the
    // listing has to show that as no colour.
    std::ofstream(root_ / "work" / "color") << "#ff0000\n";
    // A folder with a leading dot has to stay out of the listing, which expects two calendars.
    fs::create_directories(root_ / ".hidden");
    put("home", "dentist.ics",
        ics(event("dentist-uid", "Dentist", "DTSTART:20240305T140000Z", "DTEND:20240305T150000Z")));
    put("work", "standup.ics",
        ics(event("standup-uid", "Standup", "DTSTART:20240306T080000Z", "DTEND:20240306T081500Z")));
  }

  void calendar(const std::string& id, const std::string& name) {
    fs::create_directories(root_ / id);
    std::ofstream(root_ / id / "displayname") << name << "\n";
  }
  // Replaces a file that is already there. The calendar's folder has to exist, since opening a
  // stream does not create it, and binary mode keeps the bytes as given.
  void put(const std::string& calendar, const std::string& file, const std::string& text) {
    std::ofstream(root_ / calendar / file, std::ios::binary) << text;
  }

  std::vector<MyEvent> find(Date start, Date end, std::vector<MyCalendarSnapshot> calendars = {},
                            std::optional<std::string> term = std::nullopt) {
    return runSync(
        kit_.findEvents(MyEventQuery{start, end, std::move(term), std::move(calendars)}));
  }
  std::vector<MyEvent> march2024() { return find(utc(2024y / March / 1), utc(2024y / April / 1)); }

  testing::TempDir folder_;
  const fs::path root_ = folder_.path();
  ScopedEnvironment env_{{"HALVEX_CALENDAR_DIR", root_.c_str()}, {"TZ", "Europe/Berlin"}};
  MyEventKit kit_;
};

TEST_F(MyEventKitTest, AccessIsGrantedMadeRefusedOrFails) {
  EXPECT_TRUE(runSync(kit_.requestAccess()));

  // Neither of the two folder levels exists yet, so asking for access has to create both.
  ScopedEnvironment fresh{{"HALVEX_CALENDAR_DIR", (root_ / "new" / "cals").c_str()}};
  MyEventKit created;
  EXPECT_TRUE(runSync(created.requestAccess()));
  EXPECT_TRUE(fs::is_directory(root_ / "new" / "cals"));

  // The system refuses to make a folder here, even for the superuser.
  MyEventKit refused(VdirEventStore("/sys/halvex-calendars"));
  EXPECT_FALSE(runSync(refused.requestAccess()));

  // A path taken by a plain file is neither granted nor refused: the error is thrown, which keeps
  // it apart from the false above.
  std::ofstream(root_ / "plain-file") << "x";
  MyEventKit broken(VdirEventStore(root_ / "plain-file"));
  EXPECT_THROW(runSync(broken.requestAccess()), fs::filesystem_error);
}

TEST_F(MyEventKitTest, CalendarsAreListedInOrderWithTheirNamesAndColours) {
  const auto calendars = kit_.listCalendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0].calendarIdentifier, "home");
  EXPECT_EQ(calendars[0].title, "Home");
  EXPECT_FALSE(calendars[0].color);
  EXPECT_EQ(calendars[1].title, "Work");
  EXPECT_EQ(calendars[1].color, "#ff0000");
}

TEST_F(MyEventKitTest, QueriesChooseTheirCalendarsLikeTheStoreKnowsThem) {
  struct Case {
    const char* name;
    std::vector<MyCalendarSnapshot> calendars;
    std::optional<std::string> term;
    std::vector<std::string> expected;
  };
  // Ids that match no calendar are dropped, and a choice left empty by that counts as no choice.
  // In the last case the term matches neither title, yet both events come back.
  const Case cases[] = {
      {"no calendars: all", {}, std::nullopt, {"Dentist", "Standup"}},
      {"only unknown: all",
       {{"nope", "Nope"}, {"../home", "x"}},
       std::nullopt,
       {"Dentist", "Standup"}},
      {"one known, one unknown", {{"missing", "M"}, {"work", "Work"}}, std::nullopt, {"Standup"}},
      {"search term not applied", {}, std::string("zzz"), {"Dentist", "Standup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(find(utc(2024y / March / 1), utc(2024y / April / 1), c.calendars, c.term)),
              c.expected);
  }
  EXPECT_TRUE(find(utc(2024y / May / 1), utc(2024y / June / 1)).empty());
  // The span is half-open and an event overlapping its edge belongs to it.
  EXPECT_EQ(titles(find(utc(2024y / March / 5, 14h, 30min), utc(2024y / March / 6, 8h))),
            std::vector<std::string>{"Dentist"});
}

TEST_F(MyEventKitTest, RecurrenceAllDayAndZonesAreRead) {
  // Weekly on Mondays 09:00 Berlin time from 4 March: 11 March is excluded,
  // 18 March is moved to 12:00 under a new title.
  put("home", "weekly.ics",
      ics("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
          "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
          "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
          "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
          "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n" +
          event("weekly-uid", "Weekly", "DTSTART;TZID=Europe/Berlin:20240304T090000",
                "DTEND;TZID=Europe/Berlin:20240304T100000",
                "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nEXDATE;TZID=Europe/Berlin:20240311T090000\r\n") +
          event("weekly-uid", "Moved", "DTSTART;TZID=Europe/Berlin:20240318T120000",
                "DTEND;TZID=Europe/Berlin:20240318T130000",
                "RECURRENCE-ID;TZID=Europe/Berlin:20240318T090000\r\n")));
  // The end of an all-day event is the first day it no longer covers, so this one fills 7 and 8
  // March.
  put("home", "holiday.ics",
      ics(event("holiday-uid", "Holiday", "DTSTART;VALUE=DATE:20240307",
                "DTEND;VALUE=DATE:20240309")));
  // No VTIMEZONE in the file: the system's zone of that name.
  put("work", "call.ics",
      ics(event("call-uid", "Call", "DTSTART;TZID=America/New_York:20240312T090000",
                "DURATION:PT30M")));

  // The span goes one day past March to take in the Monday after Berlin's change to summer time.
  const auto events = find(utc(2024y / March / 1), utc(2024y / April / 2));
  std::vector<std::tuple<std::string, Date, Date, bool>> got;
  for (const auto& e : events) got.emplace_back(e.title, e.startDate, e.endDate, e.allDay);
  // The list is in order of start, whichever calendar an event is from. New York has been on
  // summer time since 10 March, four hours behind UTC, so the call at 09:00 is at 13:00 UTC. The
  // moved instance replaces the one at 09:00 on 18 March and does not appear beside it.
  const std::vector<std::tuple<std::string, Date, Date, bool>> expected = {
      {"Weekly", utc(2024y / March / 4, 8h), utc(2024y / March / 4, 9h), false},
      {"Dentist", utc(2024y / March / 5, 14h), utc(2024y / March / 5, 15h), false},
      {"Standup", utc(2024y / March / 6, 8h), utc(2024y / March / 6, 8h, 15min), false},
      // All day in the user's zone (Berlin, UTC+1): local midnights.
      {"Holiday", utc(2024y / March / 6, 23h), utc(2024y / March / 8, 23h), true},
      {"Call", utc(2024y / March / 12, 13h), utc(2024y / March / 12, 13h, 30min), false},
      {"Moved", utc(2024y / March / 18, 11h), utc(2024y / March / 18, 12h), false},
      {"Weekly", utc(2024y / March / 25, 8h), utc(2024y / March / 25, 9h), false},
      // Summer time from 31 March: still 09:00 in Berlin.
      {"Weekly", utc(2024y / April / 1, 7h), utc(2024y / April / 1, 8h), false},
  };
  EXPECT_EQ(got, expected);
  // Later and earlier spans after that one give the same series: a span
  // inside one occurrence finds it, and the end of the series' table is no
  // end of the series.
  EXPECT_EQ(titles(find(utc(2024y / March / 25, 8h, 30min), utc(2024y / March / 25, 8h, 45min))),
            std::vector<std::string>{"Weekly"});
  // 6 January 2025 is a Monday in winter time, so 09:00 in Berlin is 08:00 UTC again. at(0) throws
  // on an empty result, where an index would be undefined.
  EXPECT_EQ(find(utc(2025y / January / 6), utc(2025y / January / 7)).at(0).startDate,
            utc(2025y / January / 6, 8h));
  EXPECT_EQ(titles(find(utc(2024y / March / 11), utc(2024y / March / 12))),
            std::vector<std::string>{});
  // Despite its name, calendarId holds the event's UID, while identifier is the calendar's folder
  // and the file name. Instances of one series share both, even the moved one, so neither tells
  // them apart.
  for (const auto& e : events) {
    if (e.title == "Weekly" || e.title == "Moved") {
      EXPECT_EQ(e.calendarId, "weekly-uid");
      EXPECT_EQ(e.identifier, "home/weekly.ics");
    }
  }
}

TEST_F(MyEventKitTest, FilesThatCannotBeParsedAreSkipped) {
  put("home", "garbage.ics", "this is not a calendar at all\n\x01\x02\xff");
  put("home", "nostart.ics", ics("BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"));
  put("home", "badstart.ics", ics(event("y", "Bad", "DTSTART:yesterday", "DTEND:nonsense")));
  put("home", "truncated.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240305T1");
  put("home", "empty.ics", "");
  // The content is a valid event inside March, so it would be listed if the file's ending were
  // ignored.
  put("home", "notes.txt", ics(event("z", "Not ics", "DTSTART:20240305T100000Z", "")));
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(titles(march2024()), (std::vector<std::string>{"Dentist", "Standup"}));
}

TEST_F(MyEventKitTest, AChangedFileIsReadAgain) {
  // This query comes first so that the old content has been read before it is replaced.
  EXPECT_EQ(titles(march2024()).front(), "Dentist");
  // The new title is five characters longer, so the file differs in size even if both writes fall
  // within one tick of the file system's clock.
  put("home", "dentist.ics",
      ics(event("dentist-uid", "Orthodontist", "DTSTART:20240305T140000Z",
                "DTEND:20240305T150000Z")));
  EXPECT_EQ(titles(march2024()).front(), "Orthodontist");
  fs::remove(root_ / "home" / "dentist.ics");
  EXPECT_EQ(titles(march2024()), std::vector<std::string>{"Standup"});
}

TEST_F(MyEventKitTest, CreatedEventsGoToTheirCalendarOrTheDefaultOne) {
  const Date start = utc(2024y / March / 20, 10h);
  const Date end = utc(2024y / March / 20, 11h);
  const auto inWork = runSync(kit_.createEvent({"Review", start, end, false, "work"}));
  const auto unknown = runSync(kit_.createEvent({"Lunch", start, end, false, "nope"}));
  const auto none = runSync(kit_.createEvent({"Walk", start, end, false, std::nullopt}));

  // A new event's file is named after its UID, which is what calendarId returns. An unknown
  // calendar and a missing one both lead to home, the first in the listing, instead of an error.
  EXPECT_EQ(inWork.identifier, "work/" + inWork.calendarId + ".ics");
  EXPECT_EQ(unknown.identifier, "home/" + unknown.calendarId + ".ics");
  EXPECT_EQ(none.identifier, "home/" + none.calendarId + ".ics");
  EXPECT_EQ(inWork.startDate, start);
  EXPECT_EQ(inWork.endDate, end);
  EXPECT_FALSE(inWork.allDay);
  EXPECT_EQ(std::set<std::string>({inWork.calendarId, unknown.calendarId, none.calendarId}).size(),
            3u);
  EXPECT_NE(inWork.calendarId, "work");

  // Found again with the same identifiers; no temporary file left behind.
  const auto found = find(utc(2024y / March / 20), utc(2024y / March / 21), {{"work", "Work"}});
  ASSERT_EQ(found.size(), 1u);
  // Compares the whole event, so what createEvent returns has to equal what a later query reads
  // back from the file.
  EXPECT_EQ(found[0], inWork);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(MyEventKitTest, FilesAreReadAndWrittenThroughTheEnvironment) {
  velkora::testing::FakeEnv env;
  MyEventKit kit(VdirEventStore(root_, env));
  env.failWrites();
  EXPECT_THROW(runSync(kit.createEvent(
                   {"Lost", utc(2024y / March / 20), utc(2024y / March / 21), false, "home"})),
               std::system_error);
  // The two entries are the calendar's name file and dentist.ics, so the failed write has left
  // nothing behind, not even a partial file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "home"), fs::directory_iterator()), 2);

  env.failWrites(false);
  runSync(
      kit.createEvent({"Kept", utc(2024y / March / 20), utc(2024y / March / 21), false, "home"}));
  // One refused and one accepted write give a count of one, so the refused attempt is not counted.
  EXPECT_EQ(env.writeCount(), 1);

  env.failReads(root_ / "home" / "dentist.ics", FileRead::State::unreadable);
  env.failReads(root_ / "work" / "displayname", FileRead::State::unreadable);
  // A fresh kit has read nothing yet, so the failures set above meet its first reads. The
  // unreadable event is skipped and the rest of the query still answers.
  MyEventKit reading(VdirEventStore(root_, env));
  EXPECT_EQ(titles(runSync(reading.findEvents(
                MyEventQuery{utc(2024y / March / 1), utc(2024y / April / 1), std::nullopt, {}}))),
            (std::vector<std::string>{"Standup", "Kept"}));
  // With its name file unreadable, the calendar stays in the list under its folder's name: work,
  // not Work.
  EXPECT_EQ(reading.listCalendars().at(1).title, "work");
}

TEST_F(MyEventKitTest, AnEventEndingBeforeItStartsIsRefusedAndNothingIsWritten) {
  EXPECT_THROW(runSync(kit_.createEvent(
                   {"Backwards", utc(2024y / March / 2), utc(2024y / March / 1), false, "home"})),
               std::invalid_argument);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "home"), fs::directory_iterator()), 2);
}

TEST_F(MyEventKitTest, AStoreWithoutCalendarsMakesADefaultOne) {
  // The folder does not exist, and nobody asks for access first, so creating the event has to make
  // the root as well as a calendar in it.
  ScopedEnvironment empty{{"HALVEX_CALENDAR_DIR", (root_ / "empty-root").c_str()}};
  MyEventKit kit;
  const auto created = runSync(kit.createEvent(
      {"First", utc(2024y / March / 1), utc(2024y / March / 1, 1h), false, std::nullopt}));
  EXPECT_TRUE(created.identifier.starts_with("default/"));
  ASSERT_EQ(kit.listCalendars().size(), 1u);
  EXPECT_EQ(kit.listCalendars()[0].title, "Calendar");
}

TEST_F(MyEventKitTest, AllDayEventsAreWrittenAsLocalDates) {
  // Local (Berlin) midnight of 5 March to midnight of 6 March.
  const auto created = runSync(kit_.createEvent(
      {"Birthday", utc(2024y / March / 4, 23h), utc(2024y / March / 5, 23h), true, "home"}));
  EXPECT_TRUE(created.allDay);
  EXPECT_EQ(created.startDate, utc(2024y / March / 4, 23h));
  EXPECT_EQ(created.endDate, utc(2024y / March / 5, 23h));
  std::ifstream in(root_ / created.identifier);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 23:00 UTC on 4 March is already midnight of 5 March in Berlin, so dates taken from UTC would
  // read 20240304 here. The end date is exclusive, which makes this a single day.
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20240305"), std::string::npos) << text;
  EXPECT_NE(text.find("DTEND;VALUE=DATE:20240306"), std::string::npos) << text;
}

// A signed 64-bit count of nanoseconds from 1970 ends in April 2262, so these dates need a coarser
// unit all the way through. Such a count wraps after about 584.5 years, which would turn 2300 into
// 1715, the year of the empty query further down.
TEST_F(MyEventKitTest, EventsOfDistantYearsAreFoundOnTheirOwnDates) {
  put("home", "far.ics",
      ics(event("far-uid", "Far", "DTSTART:23000101T090000Z", "DTEND:23000101T100000Z") +
          event("yearly-uid", "Yearly", "DTSTART:22900601T120000Z", "DTEND:22900601T130000Z",
                "RRULE:FREQ=YEARLY\r\n") +
          event("day-uid", "Day", "DTSTART;VALUE=DATE:23000704", "DTEND;VALUE=DATE:23000705")));
  // The yearly series began in 2290, so its entry is the tenth repeat. The all-day event needs the
  // summer time rule to hold in 2300 too: midnight of 4 July, two hours ahead of UTC, is 22:00 on
  // 3 July.
  const std::vector<std::tuple<std::string, Date, Date, bool>> expected = {
      {"Far", utc(2300y / January / 1, 9h), utc(2300y / January / 1, 10h), false},
      {"Yearly", utc(2300y / June / 1, 12h), utc(2300y / June / 1, 13h), false},
      // Berlin's midnights, summer time.
      {"Day", utc(2300y / July / 3, 22h), utc(2300y / July / 4, 22h), true}};
  std::vector<std::tuple<std::string, Date, Date, bool>> got;
  for (const auto& e : find(utc(2300y / January / 1), utc(2301y / January / 1))) {
    got.emplace_back(e.title, e.startDate, e.endDate, e.allDay);
  }
  EXPECT_EQ(got, expected);
  // Where a nanosecond count would have wrapped them to.
  EXPECT_TRUE(find(utc(1715y / January / 1), utc(1716y / January / 1)).empty());

  const auto created = runSync(kit_.createEvent(
      {"Later", utc(2300y / March / 1, 8h), utc(2300y / March / 1, 9h), false, "work"}));
  EXPECT_EQ(created.startDate, utc(2300y / March / 1, 8h));
  EXPECT_EQ(titles(find(utc(2300y / March / 1), utc(2300y / March / 2), {{"work", "Work"}})),
            std::vector<std::string>{"Later"});
}

TEST_F(MyEventKitTest, AnotherParserReadsWhatWeWrite) {
  // Holds the characters that iCalendar text has to escape, namely semicolon, comma, backslash and
  // line break, along with quotes and letters outside ASCII.
  const std::string title = "Plan; \"quotes\", commas\\ and\nlines – café";
  const auto created = runSync(kit_.createEvent(
      {title, utc(2024y / March / 20, 10h), utc(2024y / March / 20, 11h, 30min), false, "work"}));
  // The title is printed last and without a line end, so the line break inside it can be compared
  // exactly. This needs Python's icalendar module; without it nothing is printed and the
  // comparison fails.
  const std::string script =
      "import sys, icalendar\n"
      "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
      "for e in cal.walk('VEVENT'):\n"
      "    sys.stdout.write('%s|%s|%s|' % (e['UID'], e.decoded('DTSTART').isoformat(),\n"
      "                     e.decoded('DTEND').isoformat()))\n"
      "    sys.stdout.write(str(e['SUMMARY']))\n";
  // The script travels in a variable because the shell does not parse an expanded value again
  // inside double quotes, so the script's own quotes and line breaks arrive unchanged.
  const std::string command =
      "/usr/bin/python3 -c \"$HALVEX_SCRIPT\" " + (root_ / created.identifier).string();
  // Has to be set before popen, as the child takes its environment from this process at that
  // moment.
  ScopedEnvironment withScript{{"HALVEX_SCRIPT", script.c_str()}};
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  std::array<char, 256> buffer;
  // fread returns 0 at the end of the output, which ends the loop; a shorter last block is added
  // by its real length.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), n);
  }
  // The times come back as 10:00 and 11:30 with a zero offset, so the file names the instants in
  // UTC although the local zone is Berlin.
  EXPECT_EQ(output,
            created.calendarId + "|2024-03-20T10:00:00+00:00|2024-03-20T11:30:00+00:00|" + title);
}

}  // namespace
}  // namespace halvex::data

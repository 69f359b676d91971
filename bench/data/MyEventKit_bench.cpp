// Calendar queries over a vdir tree of 10 calendars with 1,000 events each,
// spread over 2025 (every twentieth a weekly series), asked for the whole
// year. Target: a query under 50 ms once the files have been read. Printed
// beside it: the first query, which reads and parses every file, and a query
// of one calendar for one month.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "halvex/data/MyEventKit.h"
#include "tests/support/RunSync.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using halvex::data::MyEventKit;
using halvex::data::MyEventQuery;
using halvex::data::VdirEventStore;

// Only reported as a ratio; missing it does not fail the benchmark.
constexpr double kTargetMs = 50.0;

// Formats a time as an iCalendar UTC stamp: 45 minutes into 2025 becomes 20250101T004500Z. The
// trailing Z means UTC, hence gmtime_r and not local time.
std::string stamp(sys_seconds t) {
  const std::time_t time = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Writes the tree on the first call and returns the same path afterwards, so the benchmarks share
// one set of files. The process ID in the name keeps runs at the same time apart.
const fs::path& tree() {
  static const fs::path root = [] {
    fs::path dir =
        fs::temp_directory_path() / ("halvex-calendar-bench-" + std::to_string(::getpid()));
    // The fixed seed gives the same event times in every run, which keeps results comparable.
    std::mt19937 random(11);
    const sys_seconds yearStart = sys_days{2025y / January / 1};
    for (int c = 0; c < 10; ++c) {
      const fs::path calendar = dir / ("calendar-" + std::to_string(c));
      fs::create_directories(calendar);
      std::ofstream(calendar / "displayname") << "Calendar " << c << "\n";
      for (int e = 0; e < 1000; ++e) {
        // Picks one of the 365 * 24 * 4 = 35,040 quarter-hours of the year; the last one, 35,039,
        // starts at 23:45 on 31 December.
        const sys_seconds start = yearStart + minutes(random() % (365 * 24 * 4) * 15);
        const std::string uid = "event-" + std::to_string(c) + "-" + std::to_string(e);
        // The temporary stream closes at the end of the statement, so each file is complete before
        // the next begins. Events 0, 20, 40 and so on repeat weekly, giving 50 series per
        // calendar; those starting late in the year run on into 2026.
        std::ofstream(calendar / (uid + ".ics"))
            << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:"
            << uid << "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Meeting " << e
            << " about the plan\r\n"
            << "DTSTART:" << stamp(start) << "\r\nDTEND:" << stamp(start + minutes(45)) << "\r\n"
            << (e % 20 == 0 ? "RRULE:FREQ=WEEKLY;COUNT=10\r\n" : "")
            << "END:VEVENT\r\nEND:VCALENDAR\r\n";
      }
    }
    std::atexit([] { fs::remove_all(tree()); });
    return dir;
  }();
  return root;
}

// Shared by the warm and the cold benchmark, so their figures differ by the reading of files and
// not by the question asked.
MyEventQuery yearQuery() {
  return MyEventQuery{
      sys_days{2025y / January / 1}, sys_days{2026y / January / 1}, std::nullopt, {}};
}

// Turns the summed time into a mean per query: 250 ms over 10 iterations gives 25 ms, or 0.5 of
// the target. The event count is that of the last query, not a sum.
void report(benchmark::State& state, double totalMs, std::size_t events) {
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["ms"] = meanMs;
  state.counters["target_ms"] = kTargetMs;
  state.counters["of_target"] = meanMs / kTargetMs;
  state.counters["events"] = static_cast<double>(events);
}

// Keeps one kit for all iterations, so what its untimed first query has read can serve the timed
// ones.
void BM_YearQueryTenCalendars(benchmark::State& state) {
  MyEventKit kit{VdirEventStore(tree())};
  velkora::testing::runSync(kit.findEvents(yearQuery()));  // files read once
  double totalMs = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const auto start = steady_clock::now();
    events = velkora::testing::runSync(kit.findEvents(yearQuery())).size();
    totalMs += duration<double, std::milli>(steady_clock::now() - start).count();
  }
  report(state, totalMs, events);
  state.SetLabel("target < 50 ms");
}
BENCHMARK(BM_YearQueryTenCalendars)->Unit(benchmark::kMillisecond);

void BM_FirstYearQueryReadingEveryFile(benchmark::State& state) {
  double totalMs = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    // A new kit each time has read nothing yet. It is built before the clock starts, so creating
    // the tree is not timed either. The operating system may still hold the files in its cache, so
    // this is a cold kit and not a cold disk.
    MyEventKit kit{VdirEventStore(tree())};
    const auto start = steady_clock::now();
    events = velkora::testing::runSync(kit.findEvents(yearQuery())).size();
    totalMs += duration<double, std::milli>(steady_clock::now() - start).count();
  }
  report(state, totalMs, events);
  state.SetLabel("cold: every file parsed (no target)");
}
BENCHMARK(BM_FirstYearQueryReadingEveryFile)->Unit(benchmark::kMillisecond);

void BM_MonthQueryOneCalendar(benchmark::State& state) {
  MyEventKit kit{VdirEventStore(tree())};
  // The ID and title must match the directory name and the displayname file that tree() writes for
  // calendar 3.
  MyEventQuery query{sys_days{2025y / June / 1},
                     sys_days{2025y / July / 1},
                     std::nullopt,
                     {{"calendar-3", "Calendar 3"}}};
  // Runs the same query once untimed, so first-time reading stays out of the mean.
  velkora::testing::runSync(kit.findEvents(query));
  double totalMs = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const auto start = steady_clock::now();
    events = velkora::testing::runSync(kit.findEvents(query)).size();
    totalMs += duration<double, std::milli>(steady_clock::now() - start).count();
  }
  report(state, totalMs, events);
  state.SetLabel("target < 50 ms");
}
BENCHMARK(BM_MonthQueryOneCalendar)->Unit(benchmark::kMillisecond);

}  // namespace

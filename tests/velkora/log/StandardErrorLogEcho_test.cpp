/*
 * These tests cover an echo that follows a log store and writes its entries, one line each, to a C
 * stream. An entry logged with text is written as it stands, while one logged empty is held until
 * finishEntry(), flushPending() or the end of the echo. Lines are gathered and written at the
 * echo's own pace, so the fixture flushes before it reads its temporary file back. Formatting is
 * tested separately through formatLine(), and real pipes show what happens with a prompt reader, a
 * closed one and a stalled one.
 */
#include "velkora/log/StandardErrorLogEcho.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velkora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the echo wrote, one element per line (line ends removed).
class EchoTest : public ::testing::Test {
 protected:
  // The echo writes to `file` until it is destroyed, so it has to go before the stream is closed.
  ~EchoTest() override {
    echo.reset();
    std::fclose(file);
  }

  std::vector<std::string> lines() const {
    // A test may already have reset the echo; its shutdown has then written what was left.
    if (echo) echo->flush();
    // Pushes out the stream's own buffer, as C requires a flush or a repositioning between writing
    // and reading on one stream.
    std::fflush(file);
    std::string text;
    std::rewind(file);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    // Back to the end, so that lines the echo writes later follow the earlier ones and do not
    // overwrite them.
    std::fseek(file, 0, SEEK_END);
    std::vector<std::string> all;
    std::size_t at = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
      all.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // `at` stands just past the last line end, so any text beyond it is an unfinished line.
    EXPECT_EQ(at, text.size()) << "a line without its end";
    return all;
  }

  // The part after the time stamp.
  std::vector<std::string> messages() const {
    std::vector<std::string> all;
    // The time stamp contains no space, so the first one ends it.
    for (const auto& line : lines()) all.push_back(line.substr(line.find(' ') + 1));
    return all;
  }

  // A temporary file that disappears when it is closed. `file` and `store` are declared before
  // `echo` because its initializer uses both.
  std::FILE* file = std::tmpfile();
  std::shared_ptr<AppendableLogManager> store = AppendableLogManager::make();
  std::unique_ptr<StandardErrorLogEcho> echo = std::make_unique<StandardErrorLogEcho>(store, file);
};

TEST(StandardErrorLogEchoFormat, OneLineWithUtcTimeLevelSourceAndMessage) {
  LogEntry entry;
  // The line breaks in the message come out as the visible characters \n and \r, so an entry stays
  // on one line whatever its text. The milliseconds become the three digits after the point.
  entry.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678));
  entry.level = LogLevel::warning;
  entry.source = "AWSBedrock";
  entry.message = "first\nsecond\r\nthird";
  EXPECT_EQ(StandardErrorLogEcho::formatLine(entry),
            "2026-01-02T03:04:05.678Z warning AWSBedrock: first\\nsecond\\r\\nthird\n");
  // Five milliseconds have to be padded to .005, and an empty message still leaves the colon and
  // the space.
  entry.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(5));
  entry.level = LogLevel::error;
  entry.message = "";
  EXPECT_EQ(StandardErrorLogEcho::formatLine(entry),
            "1970-01-01T00:00:00.005Z error AWSBedrock: \n");
}

// What a model's answer or a prompt may carry, and how the line shows it: nothing
// reaches a terminal that it would take as a control.
TEST(StandardErrorLogEchoFormat, ControlsAndBrokenUtf8AreShownEscaped) {
  struct Case {
    std::string message;
    std::string shown;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x85b"
  // would be read as one escape. The NUL case passes its length, 3 + 1 + 3 = 7, since the string
  // would otherwise end at the NUL. Backslashes already in a message are kept as they are, as the
  // path in the last kept-text case shows.
  const Case cases[] = {
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"bell\a bs\b\b del\x7f", "bell\\x07 bs\\x08\\x08 del\\x7f"},
      {"\x1b]0;title\x07\x1b[2K\x1b[1A forged", "\\x1b]0;title\\x07\\x1b[2K\\x1b[1A forged"},
      {"\x1f\x01", "\\x1f\\x01"},
      // C1 controls as UTF-8: NEL, CSI, APC.
      {"a\xC2\x85"
       "b\xC2\x9B"
       "2J\xC2\x9F\xC2\x80",
       "a\\u0085b\\u009b2J\\u009f\\u0080"},
      // Text around them is kept, including sequences whose later bytes lie in 0x80-0x9F.
      {"\xC2\xA0\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x98\x80 C:\\dir\\n",
       "\xC2\xA0\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x98\x80 C:\\dir\\n"},
      // Bytes that are not UTF-8 never go out raw: a lone C1 byte, a cut sequence, an
      // overlong NUL, a surrogate, a lead byte before a control.
      {"\x9B"
       "31m",
       "\\x9b31m"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},
      {"\xC0\x80 \xED\xA0\x80 \xFF", "\\xc0\\x80 \\xed\\xa0\\x80 \\xff"},
      {"\xC2\x1b[2J", "\\xc2\\x1b[2J"},
  };
  LogEntry entry;
  entry.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(5));
  entry.level = LogLevel::info;
  entry.source = "OpenAIProtocol";
  for (const Case& each : cases) {
    entry.message = each.message;
    EXPECT_EQ(StandardErrorLogEcho::formatLine(entry),
              "1970-01-01T00:00:00.005Z info OpenAIProtocol: " + each.shown + "\n")
        << each.shown;
  }
}

TEST_F(EchoTest, EntriesWithTextAreWrittenAtOnce) {
  store->log("All modules loaded", "App", LogLevel::info, halvex::Uuid::random());
  store->log("WebServer failed to start: in use", "WebServer", LogLevel::error,
             halvex::Uuid::random());
  EXPECT_THAT(messages(), ElementsAre("info App: All modules loaded",
                                      "error WebServer: WebServer failed to start: in use"));
  // The time is the real one here, so only its shape can be checked.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info App: All modules loaded)");
  EXPECT_TRUE(std::regex_match(lines()[0], shape)) << lines()[0];
}

TEST_F(EchoTest, AGrowingEntryIsWrittenOnceWhenFinished) {
  const auto id = halvex::Uuid::random();
  store->log("", "OpenAIProtocol", LogLevel::info, id);
  store->append("Hel", id);
  store->append("lo", id);
  store->log("meanwhile", "App", LogLevel::info, halvex::Uuid::random());
  // The entry logged first is still open and therefore absent, though it already has text.
  EXPECT_THAT(messages(), ElementsAre("info App: meanwhile"));
  store->finishEntry(id);
  // The second call must not write the line again.
  store->finishEntry(id);
  // The order is that of completion, not of logging: "Hello" was logged first but finished last.
  EXPECT_THAT(messages(), ElementsAre("info App: meanwhile", "info OpenAIProtocol: Hello"));
  // Finishing an entry that was written at once writes nothing more.
  const auto whole = halvex::Uuid::random();
  store->log("whole", "OpenAIProtocol", LogLevel::info, whole);
  store->finishEntry(whole);
  EXPECT_EQ(messages().size(), 3u);
}

TEST_F(EchoTest, ShutdownWritesWhatIsStillGrowingOnce) {
  const auto growing = halvex::Uuid::random();
  const auto finished = halvex::Uuid::random();
  store->log("", "OpenAIProtocol", LogLevel::info, growing);
  store->log("", "OpenAIProtocol", LogLevel::info, finished);
  store->append("done", finished);
  store->finishEntry(finished);
  store->append("partial", growing);
  // Writes the open entry with the text it has so far. The second call finds nothing left, and
  // finishing the entry afterwards adds nothing either.
  echo->flushPending();
  echo->flushPending();
  EXPECT_THAT(messages(), ElementsAre("info OpenAIProtocol: done", "info OpenAIProtocol: partial"));
  store->finishEntry(growing);
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(EchoTest, WritersOnManyThreadsNeverShareALine) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;  // all held at once by the bounded store
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd lines are logged whole and even ones go through the empty, append, finish path, so
        // both ways of writing compete.
        if (i % 2) {
          store->log("writer " + std::to_string(t) + " line " + std::to_string(i), "T",
                     LogLevel::info, halvex::Uuid::random());
        } else {
          const auto id = halvex::Uuid::random();
          store->log("", "T", LogLevel::info, id);
          store->append("writer " + std::to_string(t) + " line " + std::to_string(i), id);
          store->finishEntry(id);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // regex_match() has to cover the whole line, so two entries run together, or one cut short,
  // would fail.
  const std::regex shape(R"(\S+Z info T: writer \d line \d+)");
  auto all = lines();
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  for (const auto& line : all) EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

// The assignment below builds the new echo before the old one is destroyed. The store is still
// empty then, so no entry can be written by both.
TEST_F(EchoTest, ShutdownWritesEverythingAndKeepsEachWritersOrder) {
  // A long gathering window: whatever is written was written by the shutdown.
  echo = std::make_unique<StandardErrorLogEcho>(store, file, std::chrono::seconds(30));
  constexpr int kThreads = 6;
  constexpr int kEach = 150;  // all held at once by the bounded store
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = std::to_string(t) + " " + std::to_string(i);
        // The open entry is each writer's last, number 149, so writing it after the finished ones
        // keeps the order.
        if (i == kEach - 1) {
          // Left growing: only the shutdown writes it.
          const auto id = halvex::Uuid::random();
          store->log("", "T", LogLevel::info, id);
          store->append(text, id);
        } else {
          store->log(text, "T", LogLevel::info, halvex::Uuid::random());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Destroying the echo is the shutdown under test; messages() then reads the file without a
  // flush.
  echo.reset();

  std::map<int, std::vector<int>> seen;
  for (const auto& message : messages()) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(message.c_str(), "info T: %d %d", &t, &i), 2) << message;
    seen[t].push_back(i);
  }
  ASSERT_EQ(seen.size(), std::size_t{kThreads});
  for (const auto& [t, numbers] : seen) {
    SCOPED_TRACE(t);
    ASSERT_EQ(numbers.size(), std::size_t{kEach});
    // The numbers 0 to 149 must stand at their own positions, so a lost, repeated or swapped line
    // shows up.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i);
  }
}

// The writer's own pace: a line arrives without anyone flushing.
TEST(StandardErrorLogEchoPipe, ALineArrivesWithoutAFlush) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The stream takes over the write end, which fclose() closes below; only the read end has to be
  // closed by hand.
  std::FILE* output = fdopen(ends[1], "w");
  ASSERT_NE(output, nullptr);
  auto store = AppendableLogManager::make();
  {
    StandardErrorLogEcho echo(store, output);
    store->log("ready", "App", LogLevel::info, halvex::Uuid::random());
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd readable{ends[0], POLLIN, 0};
      // Waits 100 ms at a time so that the deadline is looked at again, and read() is called only
      // once there is something to read.
      if (poll(&readable, 1, 100) == 1) {
        char buffer[256];
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        // A read may bring just part of the line, so the pieces are joined until a line end
        // appears.
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      }
    }
    EXPECT_THAT(received, ::testing::EndsWith(" info App: ready\n"));
  }
  std::fclose(output);
  close(ends[0]);
}

// A closed pipe: the lines are dropped, logging goes on, and the loss is said once.
TEST(StandardErrorLogEchoPipe, AClosedPipeIsSaidOnceAndLoggingGoesOn) {
  // By default the signal would end the process on the first write; ignored, it lets the write
  // fail with the error "Broken pipe".
  std::signal(SIGPIPE, SIG_IGN);  // as the programs do
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::FILE* output = fdopen(ends[1], "w");
  ASSERT_NE(output, nullptr);
  std::FILE* notices = std::tmpfile();
  auto store = AppendableLogManager::make();
  {
    // The notice needs a stream of its own, as the first one can no longer carry anything.
    StandardErrorLogEcho echo(store, output, std::chrono::milliseconds(1), notices);
    for (int i = 0; i < 5; ++i) {
      store->log("entry " + std::to_string(i), "App", LogLevel::info, halvex::Uuid::random());
      // Flushing after each entry separates the losses, so a notice for every lost line would
      // appear five times.
      echo.flush();
    }
  }
  EXPECT_EQ(store->entries().size(), 5u);
  std::rewind(notices);
  std::string text;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, notices)) text.append(buffer, n);
  EXPECT_EQ(text,
            "The log cannot be written to standard error (Broken pipe); its lines are dropped.\n");
  std::fclose(notices);
  std::fclose(output);
}

// A pipe nobody reads: logging never waits for it, the lines that do not fit are
// dropped, and once the pipe is read again a line says how many.
TEST(StandardErrorLogEchoPipe, AStalledReaderHoldsUpNoLoggingAndLearnsOfTheLoss) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* output = fdopen(ends[1], "w");
  ASSERT_NE(output, nullptr);
  // A Linux pipe holds 64 KiB by default, so a single 64 KiB entry with its prefix already
  // overfills it.
  constexpr int kEntries = 64;  // 4 MiB of lines
  const std::string notice = " dropped because standard error was not read fast enough.\n";
  auto store = AppendableLogManager::make();
  bool finished = false;
  std::string received;
  {
    auto echo = std::make_unique<StandardErrorLogEcho>(store, output);
    auto logging = std::async(std::launch::async, [&] {
      for (int i = 0; i < kEntries; ++i)
        store->log(std::string(64 * 1024, 'a'), "App", LogLevel::info, halvex::Uuid::random());
    });
    // Noted here and asserted later: leaving the scope now would wait in the future's destructor
    // while nobody reads the pipe.
    finished = logging.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The reader comes back (and stays, so that nothing below waits on the pipe).
    std::mutex mutex;
    std::jthread reader([&](std::stop_token stop) {
      char buffer[65536];
      pollfd readable{ends[0], POLLIN, 0};
      while (!stop.stop_requested()) {
        // The short timeout lets the loop notice a stop request even when the pipe stays quiet.
        if (poll(&readable, 1, 10) != 1) continue;
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex);
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    logging.wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool told = false; !told && std::chrono::steady_clock::now() < deadline;) {
      // Sleeping comes before the lock, so the reader can append in the meantime.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      told = received.find(notice) != std::string::npos;
    }
    // The echo ends while the reader is still running, so its last writes find room in the pipe.
    // Only then is the stream closed, which the reader sees as end of file.
    echo.reset();
    std::fclose(output);
  }
  close(ends[0]);
  EXPECT_TRUE(finished) << "logging waited for the pipe";
  EXPECT_EQ(store->entries().size(), std::size_t{kEntries});

  std::size_t written = 0;
  int dropped = -1;
  std::size_t at = 0;
  for (auto end = received.find('\n'); end != std::string::npos; end = received.find('\n', at)) {
    // The line end is included because `notice` ends with one.
    const std::string line = received.substr(at, end - at + 1);
    at = end + 1;
    if (line.find(" info App: aaaa") != std::string::npos) {
      ++written;
    } else {
      // -1 means that no notice has been seen yet, so a second one fails here.
      ASSERT_EQ(dropped, -1) << "a second notice: " << line;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d log lines were", &dropped), 1) << line;
      EXPECT_THAT(line, ::testing::EndsWith(notice));
    }
  }
  // Both counts must be above zero, or the test has not shown a partial loss. With 10 lines
  // written, for example, the notice would have to say 54.
  EXPECT_GT(dropped, 0);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(written + static_cast<std::size_t>(dropped), std::size_t{kEntries})
      << "every entry is either written or counted";
}

TEST_F(EchoTest, NothingIsWrittenOnceTheEchoIsGone) {
  // The store lives on without its echo, so logging must still work and must not reach the file.
  echo.reset();
  store->log("after", "App", LogLevel::info, halvex::Uuid::random());
  EXPECT_THAT(lines(), IsEmpty());
}

}  // namespace
}  // namespace velkora

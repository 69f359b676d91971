#include "halvex/core/BatchingWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

using namespace std::chrono_literals;

// What reached the sink, and in how many calls.
struct Received {
  std::mutex mutex;
  std::string text;
  int calls = 0;

  BatchingWriter::Sink sink() {
    return [this](std::string_view batch) {
      std::lock_guard lock(mutex);
      text += batch;
      ++calls;
    };
  }
  std::string snapshot() {
    std::lock_guard lock(mutex);
    return text;
  }
};

TEST(BatchingWriterTest, DestructionWritesEverythingAndKeepsEachWritersOrder) {
  Received received;
  constexpr int kThreads = 6;
  constexpr int kEach = 500;
  {
    // A window longer than the test: what arrives was written by the destruction.
    BatchingWriter writer(received.sink(), 60s);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kEach; ++i) {
          writer.write(std::to_string(t) + " " + std::to_string(i) + "\n");
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::map<int, std::vector<int>> seen;
  std::size_t at = 0;
  for (auto end = received.text.find('\n'); end != std::string::npos;
       end = received.text.find('\n', at)) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(received.text.substr(at, end - at).c_str(), "%d %d", &t, &i), 2);
    seen[t].push_back(i);
    at = end + 1;
  }
  EXPECT_EQ(at, received.text.size()) << "a piece cut short";
  ASSERT_EQ(seen.size(), std::size_t{kThreads});
  for (const auto& [t, numbers] : seen) {
    SCOPED_TRACE(t);
    ASSERT_EQ(numbers.size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i);
  }
}

TEST(BatchingWriterTest, ABurstArrivesTogetherWithoutAFlush) {
  Received received;
  BatchingWriter writer(received.sink(), 50ms);
  for (int i = 0; i < 100; ++i) writer.write("line\n");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (received.snapshot().size() < 500 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.text.size(), 500u);
  EXPECT_LT(received.calls, 10) << "each line written on its own";
}

TEST(BatchingWriterTest, FlushReturnsOnceEverythingIsWritten) {
  Received received;
  BatchingWriter writer(received.sink(), 60s);
  writer.write("first\n");
  writer.write("");
  writer.write("second\n");
  writer.flush();
  EXPECT_EQ(received.snapshot(), "first\nsecond\n");
  writer.flush();
  EXPECT_EQ(received.snapshot(), "first\nsecond\n");
}

TEST(BatchingWriterTest, AFailingSinkDoesNotStopTheWriter) {
  Received received;
  std::atomic<bool> fail{true};
  BatchingWriter writer(
      [&](std::string_view batch) {
        if (fail.exchange(false)) throw std::runtime_error("disk full");
        received.sink()(batch);
      },
      60s);
  writer.write("lost\n");
  writer.flush();
  writer.write("kept\n");
  writer.flush();
  EXPECT_EQ(received.snapshot(), "kept\n");
}

TEST(BatchingWriterTest, ASinkThatKeepsFailingIsReportedOnceAndWritingGoesOn) {
  std::mutex mutex;
  std::vector<std::string> notices;
  int attempts = 0;
  {
    BatchingWriter writer(
        [&](std::string_view) {
          std::lock_guard lock(mutex);
          ++attempts;
          throw std::runtime_error("Broken pipe");
        },
        1ms,
        [&](std::string_view what) {
          std::lock_guard lock(mutex);
          notices.emplace_back(what);
        });
    for (int i = 0; i < 5; ++i) {
      writer.write("line\n");
      writer.flush();
    }
    writer.write("last\n");  // written by the writer's thread or by the destruction
  }
  std::lock_guard lock(mutex);
  EXPECT_GE(attempts, 6);
  EXPECT_THAT(notices, ::testing::ElementsAre("Broken pipe"));
}

}  // namespace
}  // namespace halvex

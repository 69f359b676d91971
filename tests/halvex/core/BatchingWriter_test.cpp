/*
 * Checks that text queued by write() reaches a sink in batches, in order, and despite a sink that
 * throws or stalls. The length of the batching window tells the causes of a delivery apart: with
 * 60 seconds, text that arrives within the test was pushed out by flush() or by the destruction,
 * while short windows let the writer deliver by itself. The sinks record what they get under a
 * mutex, because they can run on another thread than the test.
 */
#include "halvex/core/BatchingWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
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

  // The returned function keeps a pointer to this object, so a Received must be declared before
  // the writer that uses it and outlive it.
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
  // Splits the text at its newlines, with at as the start of the next line. No lock is needed here
  // because the writer is already gone. If the text ends with a newline, at finishes equal to its
  // size.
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
  // Lines of different threads may be mixed freely, but the numbers of one thread must run from 0
  // to 499 without a gap, a repeat or a swap.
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
  // 100 lines of 5 bytes make 500. The loop waits up to 5 seconds for them, and the bound of 10
  // calls below leaves room for a burst that spans more than one window.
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
  // With nothing queued, a flush returns and does not write the earlier text again.
  writer.flush();
  EXPECT_EQ(received.snapshot(), "first\nsecond\n");
}

TEST(BatchingWriterTest, AFailingSinkDoesNotStopTheWriter) {
  Received received;
  std::atomic<bool> fail{true};
  BatchingWriter writer(
      [&](std::string_view batch) {
        // exchange() makes the first call throw and lets later ones through. The batch in that
        // call is given up, not retried, and flush() still returns.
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
  // Each of the five flushes forces an attempt of its own, and the last line causes a sixth at the
  // latest during destruction.
  EXPECT_GE(attempts, 6);
  EXPECT_THAT(notices, ::testing::ElementsAre("Broken pipe"));
}

// A reader that stopped reading: the sink holds every batch until released.
struct StalledSink {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool holding = false;
  std::string text;

  BatchingWriter::Sink sink() {
    return [this](std::string_view batch) {
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      // The wait gives up the mutex while it blocks, which lets awaitHolding() and release() take
      // it. Once released is set it stays set, so later batches pass straight through.
      changed.wait(lock, [this] { return released; });
      text += batch;
    };
  }
  // A failed assertion in a helper leaves the helper, not the test that called it.
  void awaitHolding() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [this] { return holding; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(BatchingWriterTest, AStalledSinkHoldsUpNoWriterAndTheLossIsToldWhereItHappened) {
  StalledSink stalled;
  BatchingWriter writer(stalled.sink(), 1ms, {},
                        [](std::size_t dropped) { return std::to_string(dropped) + " lost\n"; });
  writer.write("first\n");
  // The first batch must have left the queue before the flood starts. Otherwise its 6 bytes would
  // count towards the bound and one line fewer would fit.
  stalled.awaitHolding();
  // Twice the bound behind the held batch, written on a thread of its own so that a
  // writer held up fails the test instead of hanging it.
  const std::string line = std::string(1023, 'x') + "\n";
  // A line is 1024 bytes, so this is twice the number that fills the queue. The first half is
  // kept, and the second half is dropped and counted in the notice.
  constexpr std::size_t kLines = 2 * BatchingWriter::maxQueuedBytes / 1024;
  auto writing = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < kLines; ++i) writer.write(line);
  });
  const bool finished = writing.wait_for(10s) == std::future_status::ready;
  // Released before the assertion, because a failing test would otherwise wait forever on the
  // stalled sink while its locals are destroyed.
  stalled.release();
  writing.wait();
  ASSERT_TRUE(finished) << "a writer waited for the stalled sink";
  writer.flush();
  writer.write("after\n");
  writer.flush();

  std::string expected = "first\n";
  for (std::size_t i = 0; i < kLines / 2; ++i) expected += line;
  expected += std::to_string(kLines / 2) + " lost\nafter\n";
  std::lock_guard lock(stalled.mutex);
  EXPECT_EQ(stalled.text.size(), expected.size());
  // A plain truth check keeps a failure from printing both long texts.
  EXPECT_TRUE(stalled.text == expected) << "the lines kept, the notice, then what came after";
}

}  // namespace
}  // namespace halvex

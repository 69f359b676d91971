#include "halvex/core/CoalescingWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// Lines of several threads, each delivered or held for a later delivery: every line
// arrives once and whole, each thread's lines in its own order, and nothing is held
// back once the writer is gone.
TEST(CoalescingWriterTest, LinesOfManyThreadsArriveWholeOnceAndInOrder) {
  std::string received;
  int deliveries = 0;
  {
    CoalescingWriter writer([&](std::string_view text) {
      received.append(text);
      ++deliveries;
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets others pile up
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          writer.write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n",
                       i % 3 != 0);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::map<int, int> next;
  std::istringstream lines(received);
  std::string word, lineWord;
  int thread = 0, line = 0, count = 0;
  while (lines >> word >> thread >> lineWord >> line) {
    ASSERT_EQ(word, "thread");
    ASSERT_EQ(lineWord, "line");
    EXPECT_EQ(line, next[thread]++) << "thread " << thread;
    ++count;
  }
  EXPECT_EQ(count, 6 * 500);
  EXPECT_LT(deliveries, 6 * 500) << "lines that piled up should leave together";
}

TEST(CoalescingWriterTest, HeldTextWaitsForADeliveryOrAFlush) {
  std::string received;
  CoalescingWriter writer([&](std::string_view text) { received.append(text); });
  writer.write("a piece, ", false);
  EXPECT_EQ(received, "");
  writer.write("the end\n", true);
  EXPECT_EQ(received, "a piece, the end\n");
  writer.write("held", false);
  writer.flush();
  EXPECT_EQ(received, "a piece, the end\nheld");
}

// A flush while another thread is handing over returns only once that text and its
// own have reached the sink.
TEST(CoalescingWriterTest, FlushWaitsForTheDeliveryUnderWay) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::string received;
  std::atomic<int> calls{0};
  CoalescingWriter writer([&](std::string_view text) {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    received.append(text);
  });
  std::thread first([&] { writer.write("first\n", true); });
  entered.get_future().wait();
  writer.write("second\n", false);
  auto flushed = std::async(std::launch::async, [&] { writer.flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  flushed.get();
  first.join();
  EXPECT_EQ(received, "first\nsecond\n");
}

}  // namespace
}  // namespace halvex

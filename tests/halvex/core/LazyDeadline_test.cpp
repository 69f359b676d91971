/*
 * Pins down when a deadline touches its timer and when it reports having passed. The timer may
 * wake earlier than the deadline, so the owner's wake handler asks checkPassed() whether the time
 * has really come. Moving a deadline later leaves the running wait in place, and only an earlier
 * one replaces it. The tests watch that wait through waitingUntil(), where time_point::max() means
 * none is pending.
 */
#include "halvex/core/LazyDeadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Owner : std::enable_shared_from_this<Owner> {
  explicit Owner(boost::asio::io_context& io) : deadline(io.get_executor(), *this, &Owner::wake) {}
  void wake() {
    if (deadline.checkPassed()) ++passes;
  }
  LazyDeadline<Owner> deadline;
  int passes = 0;
};

TEST(LazyDeadlineTest, OnlyAnEarlierDeadlineRearmsTheTimer) {
  boost::asio::io_context io;
  auto owner = std::make_shared<Owner>(io);
  auto& deadline = owner->deadline;
  const auto start = Clock::now();

  deadline.expiresAt(start + 1h);
  EXPECT_EQ(deadline.waitingUntil(), start + 1h);
  deadline.expiresAt(start + 2h);
  deadline.postpone(start + 3h);
  deadline.expiresNever();
  deadline.expiresAt(start + 4h);
  EXPECT_EQ(deadline.waitingUntil(), start + 1h) << "a later deadline must leave the wait alone";
  deadline.expiresAt(start + 1min);
  EXPECT_EQ(deadline.waitingUntil(), start + 1min);
  deadline.cancel();
  EXPECT_EQ(deadline.waitingUntil(), Clock::time_point::max());
}

TEST(LazyDeadlineTest, APostponedDeadlinePassesOnceAtItsLatestTime) {
  boost::asio::io_context io;
  auto owner = std::make_shared<Owner>(io);
  const auto start = Clock::now();
  owner->deadline.expiresAt(start + 20ms);
  // The wait armed for 20 ms stays. When it ends, checkPassed() returns false and the timer waits
  // on until 80 ms, so wake() counts a single pass.
  owner->deadline.postpone(start + 80ms);

  io.run();  // returns once no wait is pending: the deadline armed nothing after passing

  EXPECT_GE(Clock::now(), start + 80ms);
  EXPECT_EQ(owner->passes, 1);
  EXPECT_TRUE(owner->deadline.expired());
  EXPECT_EQ(owner->deadline.waitingUntil(), Clock::time_point::max());
  owner->deadline.expiresAfter(1h);
  EXPECT_FALSE(owner->deadline.expired());
}

TEST(LazyDeadlineTest, NoDeadlineNeverPassesNorRearms) {
  boost::asio::io_context io;
  auto owner = std::make_shared<Owner>(io);
  owner->deadline.expiresAfter(10ms);
  owner->deadline.expiresNever();
  // Postponing does not bring back a deadline that was taken away: isSet() stays false, and the 10
  // ms wait ends without a pass.
  owner->deadline.postpone(Clock::now());
  EXPECT_FALSE(owner->deadline.isSet());

  io.run();

  EXPECT_EQ(owner->passes, 0);
  EXPECT_FALSE(owner->deadline.expired());
  EXPECT_EQ(owner->deadline.waitingUntil(), Clock::time_point::max());
}

}  // namespace
}  // namespace halvex

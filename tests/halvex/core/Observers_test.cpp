/*
 * Checks that a callback is called for as long as its Subscription lives. Destroying or resetting
 * the subscription ends it, and moving it carries the registration to the new holder. Ending one
 * is allowed while a notification is under way and after the list itself is gone.
 */
#include "halvex/core/Observers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace halvex {
namespace {

TEST(ObserversTest, CallsLiveSubscriptionsInOrderUntilTheyEnd) {
  Observers<int> observers;
  std::vector<int> seen;
  auto first = observers.subscribe([&](int v) { seen.push_back(v); });
  auto second = observers.subscribe([&](int v) { seen.push_back(10 * v); });
  observers.notify(1);
  second.reset();
  observers.notify(2);
  {
    auto moved = std::move(first);
    observers.notify(3);
  }
  observers.notify(4);
  EXPECT_EQ(seen, (std::vector<int>{1, 10, 2, 3}));
}

TEST(ObserversTest, AnObserverEndedDuringANotificationIsNotCalledAgain) {
  Observers<> observers;
  int laterCalls = 0;
  Observers<>::Subscription later;
  auto ender = observers.subscribe([&] { later.reset(); });
  // Subscribed after ender, so the first notify() reaches ender first, and this one must be
  // skipped although it was live when the round began.
  later = observers.subscribe([&] { ++laterCalls; });
  observers.notify();
  observers.notify();
  EXPECT_EQ(laterCalls, 0);
}

TEST(ObserversTest, ASubscriptionMayOutliveItsList) {
  Observers<>::Subscription kept;
  {
    auto observers = std::make_unique<Observers<>>();
    kept = observers->subscribe([] {});
  }
  kept.reset();  // nothing left to remove from; must not touch freed memory
  SUCCEED();
}

}  // namespace
}  // namespace halvex

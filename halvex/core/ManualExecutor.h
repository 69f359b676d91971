#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "halvex/core/MainExecutor.h"

namespace halvex {

// A MainExecutor whose work runs only when its owner says so: tests and
// programs without a UI loop drive it with runAll() on the thread they treat
// as the main one.
class ManualExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> work) override;

  // Runs what was posted before the call and what that work posts in turn,
  // until nothing is left. Returns how many functions ran.
  std::size_t runAll();
  // Runs the oldest posted function, if any; true when one ran.
  bool runOne();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> work_;
};

}  // namespace halvex

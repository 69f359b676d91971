#pragma once

#include <functional>

namespace halvex {

// The thread that owns screen state (the UI thread in the desktop programs).
// View models and screens hand work to it with post(); nothing posted runs on
// the caller's stack.
//
// Thread safety: post() may be called from any thread. Posted functions run one
// at a time, in the order they were posted, on the executor's thread.
// Lifetime: the executor must outlive every object that posts to it; work that
// has not run when the executor is destroyed is dropped.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;

  virtual void post(std::function<void()> work) = 0;
};

}  // namespace halvex

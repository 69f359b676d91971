/*
 * Queues posted functions under a mutex and runs them, oldest first, on whichever thread calls
 * runOne() or runAll().
 */
#include "halvex/core/ManualExecutor.h"

namespace halvex {

void ManualExecutor::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
}

bool ManualExecutor::runOne() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (work_.empty()) return false;
    next = std::move(work_.front());
    work_.pop_front();
  }
  // Run outside the lock: the work may post more.
  next();
  return true;
}

std::size_t ManualExecutor::runAll() {
  // Work that posts itself again each time it runs keeps this loop from ending.
  std::size_t ran = 0;
  while (runOne()) ++ran;
  return ran;
}

std::size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

}  // namespace halvex

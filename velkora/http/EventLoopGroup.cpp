#include "velkora/http/EventLoopGroup.h"

#include <algorithm>

namespace velkora::http {

EventLoopGroup::EventLoopGroup() : EventLoopGroup(std::max(1u, std::thread::hardware_concurrency())) {}

EventLoopGroup::EventLoopGroup(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))), work_(context_.get_executor()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

EventLoopGroup::~EventLoopGroup() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) thread.join();
}

EventLoopGroup& EventLoopGroup::shared() {
  // Never destroyed: its threads may still be running handlers while static objects are
  // torn down at exit.
  static EventLoopGroup* group = new EventLoopGroup();
  return *group;
}

}  // namespace velkora::http

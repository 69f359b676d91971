/*
 * Runs a set of io_contexts, one thread each, and hands them out in turn. The constructor creates
 * each context and its work guard before any thread starts; join() drops the guards, waits for the
 * threads to count themselves out, then stops whatever still runs.
 */
#include "velkora/http/EventLoopGroup.h"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "velkora/http/CpuBudget.h"

namespace velkora::http {

EventLoopGroup::EventLoopGroup() : EventLoopGroup(eventLoopThreadCountForProcess()) {}

EventLoopGroup::EventLoopGroup(std::size_t threads) {
  // Zero threads still get one context: context() dereferences the first and nextContext() divides
  // by their number.
  const std::size_t contexts = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < contexts; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // The guard keeps run() from returning while nothing is queued; without it a thread could end
    // before its first work arrives.
    work_.emplace_back(contexts_.back()->get_executor());
  }
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, context = contexts_[i].get()] {
      context->run();
      std::lock_guard lock(mutex_);
      ++endedThreads_;
      threadEnded_.notify_all();
    });
    // Named here rather than by the thread itself, so the name is there once the group
    // exists: top, perf and the tests tell the loops from other threads by it.
    const std::string name = "event-loop-" + std::to_string(i);
    // Linux refuses names longer than 15 characters; "event-loop-" takes 11, leaving four for the
    // index.
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

EventLoopGroup::~EventLoopGroup() { join(std::chrono::milliseconds(0)); }

void EventLoopGroup::join(std::chrono::milliseconds grace) {
  for (auto& work : work_) work.reset();
  {
    std::unique_lock lock(mutex_);
    threadEnded_.wait_for(lock, grace, [this] { return endedThreads_ == threads_.size(); });
  }
  for (auto& context : contexts_) context->stop();
  // A thread joined earlier is no longer joinable, so the destructor can follow an explicit
  // join().
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

boost::asio::io_context& EventLoopGroup::nextContext() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

std::vector<boost::asio::any_io_executor> EventLoopGroup::executors() {
  std::vector<boost::asio::any_io_executor> result;
  result.reserve(contexts_.size());
  for (auto& context : contexts_) result.push_back(context->get_executor());
  return result;
}

}  // namespace velkora::http

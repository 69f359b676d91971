#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace velkora::http {

// A fixed pool of threads, each running its own io_context: the event loop that carries
// the server, its connections and whatever the handlers await. Connections are spread over
// the contexts (nextContext()), so no lock is shared between threads on the request path.
// Each context is run by exactly one thread, so whatever runs on one context's executor
// runs one piece at a time: a connection relies on that instead of a strand of its own.
// The threads are named "event-loop-<n>".
//
// Thread safety: every operation may be called from any thread. The destructor stops the
// loop and joins the threads; it must not run on one of them.
class EventLoopGroup {
 public:
  // One thread per CPU this process may use (eventLoopThreadCountForProcess()).
  EventLoopGroup();
  // `threads` threads; with 0 the group starts none and its owner runs context() itself,
  // from one thread (single-threaded harnesses such as fuzz targets).
  explicit EventLoopGroup(std::size_t threads);
  ~EventLoopGroup();

  EventLoopGroup(const EventLoopGroup&) = delete;
  EventLoopGroup& operator=(const EventLoopGroup&) = delete;

  // The first context; for work that is not spread.
  boost::asio::io_context& context() { return *contexts_.front(); }
  boost::asio::any_io_executor executor() { return context().get_executor(); }
  // The contexts in turn (round robin).
  boost::asio::io_context& nextContext();
  // One executor per context, in order.
  std::vector<boost::asio::any_io_executor> executors();
  std::size_t threadCount() const { return threads_.size(); }

  // Lets the loop run out of work for at most `grace`, then stops it, and joins the
  // threads; handlers still queued then are not run. Idempotent; the destructor does
  // the same without the grace. Must not be called from one of the group's threads.
  void join(std::chrono::milliseconds grace);

  // Runs `work` on a strand of this loop; the future holds its result or its exception.
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(boost::asio::make_strand(nextContext()), std::move(work),
                            [promise](std::exception_ptr error) {
                              if (error)
                                promise->set_exception(error);
                              else
                                promise->set_value();
                            });
    } else {
      boost::asio::co_spawn(boost::asio::make_strand(nextContext()), std::move(work),
                            [promise](std::exception_ptr error, T value) {
                              if (error)
                                promise->set_exception(error);
                              else
                                promise->set_value(std::move(value));
                            });
    }
    return future;
  }

  // Runs `work` and blocks the calling thread until it completes; rethrows its failure.
  // Must not be called from one of this group's threads.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return spawn(std::move(work)).get();
  }

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;  // at least one
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable threadEnded_;
  std::size_t endedThreads_ = 0;
};

}  // namespace velkora::http

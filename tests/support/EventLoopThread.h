#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <utility>

namespace velkora::bedrock::testing {

// An event loop on its own thread for the lifetime of the object, so that clients
// bound to its executor outlive a single operation. run() waits for one awaitable.
class EventLoopThread {
 public:
  EventLoopThread() : thread_([this] { context_.run(); }) {}
  ~EventLoopThread() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(context_, std::move(operation), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      context_.get_executor()};
  std::thread thread_;
};

}  // namespace velkora::bedrock::testing

#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace velkora::testing {

// Runs one awaitable to completion on a private event loop and returns its value
// (or rethrows its exception). For tests of code that needs no outside loop.
template <class T>
T runSync(boost::asio::awaitable<T> operation) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
  context.run();
  return future.get();
}

}  // namespace velkora::testing

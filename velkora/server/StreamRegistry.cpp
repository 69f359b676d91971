/*
 * Tracks running streams by id, and lets a stopping server cancel them and then wait for the map
 * to empty. The mutex guards the map and the waiter list, but is released before handlers run or
 * waiters are woken.
 */
#include "velkora/server/StreamRegistry.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkora {

namespace asio = boost::asio;

StreamRegistry::Id StreamRegistry::add(std::function<void()> cancel) {
  std::lock_guard lock(mutex_);
  const Id id = ++next_;
  streams_.emplace(id, std::move(cancel));
  return id;
}

void StreamRegistry::remove(Id id) {
  std::vector<std::shared_ptr<Signal>> woken;
  {
    std::lock_guard lock(mutex_);
    streams_.erase(id);
    if (streams_.empty()) woken.swap(waiters_);
  }
  for (auto& waiter : woken) waiter->close();
}

std::size_t StreamRegistry::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void StreamRegistry::cancelAll() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    // Handlers are copied out so that one calling remove() cannot deadlock on the mutex or disturb
    // this loop.
    for (const auto& [id, cancel] : streams_) handlers.push_back(cancel);
  }
  for (auto& cancel : handlers)
    if (cancel) cancel();
}

asio::awaitable<bool> StreamRegistry::awaitEmpty(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  const auto executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<Signal>(executor, 1);
  {
    // Checking and enlisting under one lock means a last remove() cannot slip between them
    // unnoticed.
    std::lock_guard lock(mutex_);
    if (streams_.empty()) co_return true;
    waiters_.push_back(signal);
  }
  asio::steady_timer timer(executor, timeout);
  // Closing the channel completes the receive with an error, which the tuple form returns instead
  // of throwing; index 0 therefore means the registry emptied.
  auto outcome = co_await (signal->async_receive(tuple) || timer.async_wait(tuple));
  if (outcome.index() == 0) co_return true;
  std::lock_guard lock(mutex_);
  std::erase(waiters_, signal);
  co_return streams_.empty();
}

}  // namespace velkora

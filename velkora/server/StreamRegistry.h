#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velkora {

// The streamed answers whose turns are still producing, so that a server that stops can
// end every one of them: those whose client already left included, which no connection
// reaches any more.
//
// A stream adds its cancel handler when its turn starts and removes it when the turn has
// ended. cancelAll() runs every handler registered at that moment; a handler must only
// ask its turn to end (it runs on the caller's thread, without the registry's lock held)
// and the turn removes itself once it has.
//
// Thread safety: every operation may be called from any thread.
class StreamRegistry {
 public:
  using Id = std::uint64_t;

  Id add(std::function<void()> cancel);
  void remove(Id id);
  std::size_t size() const;

  void cancelAll();
  // Completes once no stream is registered (at once when none is), or after `timeout`;
  // true when none is left.
  boost::asio::awaitable<bool> awaitEmpty(std::chrono::milliseconds timeout);

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  mutable std::mutex mutex_;
  Id next_ = 0;
  std::map<Id, std::function<void()>> streams_;
  std::vector<std::shared_ptr<Signal>> waiters_;  // closed when the registry empties
};

}  // namespace velkora

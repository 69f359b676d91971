/*
 * Serves AWS credentials from a cache and lets one caller at a time fetch new ones. credentials()
 * decides under mutex_ whether to return the cached set, queue as a waiter or fetch; the fetching
 * caller then stores the outcome and posts it to the waiters. The mutex is not held while fetch_
 * runs, because the coroutine may resume on another thread.
 */
#include "velkora/bedrock/RefreshingCredentialsProvider.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkora::bedrock {

namespace asio = boost::asio;

RefreshingCredentialsProvider::RefreshingCredentialsProvider(Fetch fetch)
    : fetch_(std::move(fetch)) {}

// For an expiration of 12:00, kAdvisoryWindow gives true until just before 11:45 and
// kMandatoryWindow until just before 11:50.
bool RefreshingCredentialsProvider::usable(std::chrono::minutes window) const {
  if (!cached_) return false;
  if (!cached_->expiration) return true;
  return std::chrono::system_clock::now() + window < *cached_->expiration;
}

asio::awaitable<AwsCredentials> RefreshingCredentialsProvider::credentials() {
  auto executor = co_await asio::this_coro::executor;
  bool wait = false;
  {
    std::lock_guard lock(mutex_);
    if (usable(kAdvisoryWindow)) co_return *cached_;
    if (fetching_) {
      wait = true;
    } else {
      fetching_ = true;
    }
  }
  if (wait) {
    // Named: g++ 12 mishandles lambda temporaries inside co_await.
    auto initiation = [this, executor](auto handler) {
      // The fetch may have ended since the first check, so the state is read again under the lock;
      // a waiter queued after that end would miss its result.
      std::lock_guard lock(mutex_);
      Waiter waiter(std::move(handler), executor);
      if (fetching_) {
        waiters_.push_back(std::move(waiter));
      } else if (cached_ && usable(kMandatoryWindow)) {
        waiter.post(nullptr, *cached_);
      } else {
        waiter.post(lastError_ ? lastError_
                               : std::make_exception_ptr(std::runtime_error("no AWS credentials")),
                    AwsCredentials{});
      }
    };
    AwsCredentials shared = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                          void(std::exception_ptr, AwsCredentials)>(
        std::move(initiation), asio::use_awaitable);
    co_return shared;
  }

  std::exception_ptr error;
  std::optional<AwsCredentials> fresh;
  try {
    fresh = co_await fetch_();
  } catch (...) {
    error = std::current_exception();
  }
  std::vector<Waiter> waiters;
  AwsCredentials result;
  {
    std::lock_guard lock(mutex_);
    fetching_ = false;
    // Taken under the same lock that clears fetching_, so no caller can queue in between and be
    // left behind.
    waiters = std::move(waiters_);
    waiters_.clear();
    if (fresh) {
      cached_ = *fresh;
      lastError_ = nullptr;
      result = *fresh;
    } else if (usable(kMandatoryWindow)) {
      // The old set still has a while to live: a failed early refresh is not fatal.
      result = *cached_;
      error = nullptr;
    } else {
      lastError_ = error;
    }
  }
  for (auto& waiter : waiters) waiter.post(error, result);
  if (error) std::rethrow_exception(error);
  co_return result;
}

}  // namespace velkora::bedrock

#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "halvex/net/Completion.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"

namespace velkora::bedrock {

// Caches what `fetch` returns and fetches again before it expires: from 15
// minutes before the expiration on, a fresh set is fetched; if that fails, the
// cached set is still used until 10 minutes before it expires, then the failure
// is passed on. Credentials without an expiration are fetched once. Concurrent
// callers share one fetch in flight. Thread-safe; `fetch` must stay valid for
// the provider's lifetime and may be awaited from any event-loop thread.
class RefreshingCredentialsProvider : public AwsCredentialsProvider {
 public:
  using Fetch = std::function<boost::asio::awaitable<AwsCredentials>()>;
  static constexpr std::chrono::minutes kAdvisoryWindow{15};
  static constexpr std::chrono::minutes kMandatoryWindow{10};

  explicit RefreshingCredentialsProvider(Fetch fetch);
  boost::asio::awaitable<AwsCredentials> credentials() override;

 private:
  using Waiter = halvex::net::Completion<std::exception_ptr, AwsCredentials>;
  bool usable(std::chrono::minutes window) const;  // mutex held

  Fetch fetch_;
  std::mutex mutex_;
  std::optional<AwsCredentials> cached_;
  std::exception_ptr lastError_;
  bool fetching_ = false;
  std::vector<Waiter> waiters_;
};

}  // namespace velkora::bedrock

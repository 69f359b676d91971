#pragma once

#include <chrono>

namespace velkora::bedrock {

// How often and how patiently a failed Bedrock call is tried again: at most
// `maxAttempts` attempts in all; before attempt n+1 a random wait, uniform in
// [0, min(baseDelay * 2^(n-1), maxDelay)] ("full jitter"), so that many clients
// throttled at once do not come back in step. A plain value.
struct RetryPolicy {
  int maxAttempts = 3;
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxDelay{20000};

  // The wait after `failedAttempts` (>= 1) failures. Thread-safe.
  std::chrono::milliseconds backoff(int failedAttempts) const;
};

}  // namespace velkora::bedrock

/*
 * Computes the random wait between attempts by doubling a ceiling up to a cap and drawing below
 * it.
 */
#include "velkora/bedrock/RetryPolicy.h"

#include <algorithm>
#include <random>

namespace velkora::bedrock {

std::chrono::milliseconds RetryPolicy::backoff(int failedAttempts) const {
  using std::chrono::milliseconds;
  const int doublings = std::clamp(failedAttempts - 1, 0, 30);
  // Saturate instead of overflowing for large attempt counts.
  const auto base = std::max<milliseconds::rep>(baseDelay.count(), 0);
  const auto cap = std::max<milliseconds::rep>(maxDelay.count(), 0);
  milliseconds::rep ceiling = base;
  // With the default delays, 1 failure gives a ceiling of 1000 ms and 5 give 16000; 6 reach 32000,
  // cut to 20000 below.
  for (int i = 0; i < doublings && ceiling < cap; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  if (ceiling == 0) return milliseconds(0);
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<milliseconds::rep> jitter(0, ceiling);
  return milliseconds(jitter(engine));
}

}  // namespace velkora::bedrock

#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>

namespace velkora::bedrock {

// Token counts of one turn as the service reports them.
struct TokenUsage {
  std::int64_t inputTokens = 0;
  std::int64_t outputTokens = 0;
  std::int64_t totalTokens = 0;
  std::optional<std::int64_t> cacheReadInputTokens;
  std::optional<std::int64_t> cacheWriteInputTokens;
};

// The `usage` member of a Converse answer or a stream's metadata event; none when
// it is missing or its required counts are not integers.
std::optional<TokenUsage> tokenUsageFrom(const boost::json::object& parent);

}  // namespace velkora::bedrock

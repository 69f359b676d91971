/*
 * Turns the usage object inside a JSON answer into typed counts. The three required counts are all
 * or nothing: one missing or non-integer value discards the whole result, while a bad cache count
 * is merely left empty.
 */
#include "velkora/bedrock/TokenUsage.h"

namespace velkora::bedrock {
namespace {

std::optional<std::int64_t> integer(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->as_int64();
  // An unsigned value converts only while it fits: 2^63 - 1 passes, 2^63 gives none rather than a
  // negative count.
  if (value->is_uint64() && value->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->as_uint64());
  }
  return std::nullopt;
}

}  // namespace

std::optional<TokenUsage> tokenUsageFrom(const boost::json::object& parent) {
  const auto* usage = parent.if_contains("usage");
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  const auto& object = usage->as_object();
  auto input = integer(object, "inputTokens");
  auto output = integer(object, "outputTokens");
  auto total = integer(object, "totalTokens");
  if (!input || !output || !total) return std::nullopt;
  return TokenUsage{*input, *output, *total, integer(object, "cacheReadInputTokens"),
                    integer(object, "cacheWriteInputTokens")};
}

}  // namespace velkora::bedrock

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velkora/bedrock/TokenUsage.h"

namespace velkora::bedrock {

// The answer of a whole Converse turn.
struct ConverseReply {
  std::string text;        // every text block of the answer, concatenated in order
  std::string stopReason;  // as the service sent it ("end_turn", ...), unknown values kept
  std::optional<TokenUsage> usage;

  // The reply as written to the console: its text.
  const std::string& description() const { return text; }
};

// Reads a Converse response body. Throws BedrockError (no status, empty type) when
// the body is not JSON, has no assistant message, or the message holds no text.
ConverseReply parseConverseReply(std::string_view body);

}  // namespace velkora::bedrock

#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

#include "velkora/openai/ChatMessage.h"
#include "velkora/openai/CodingPath.h"

namespace velkora {

// One choice of a whole (non-streamed) answer. The defaults are what the
// gateway writes; `message` is the assistant's answer as a single text.
struct ChatChoice {
  std::int64_t index = 0;
  ChatMessage message;
  std::string finishReason = "stop";  // JSON "finish_reason"

  // Reads the object standing at `path`; every member is required. Throws
  // halvex::DecodingError.
  static ChatChoice fromJson(const boost::json::value& json, const CodingPath& path = {});
  // {"index", "message", "finish_reason"} in this order.
  // Built in `storage` (the default resource when null).
  boost::json::value toJson(boost::json::storage_ptr storage = {}) const;

  friend bool operator==(const ChatChoice&, const ChatChoice&) = default;
};

}  // namespace velkora

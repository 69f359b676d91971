#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "velkora/openai/CodingPath.h"
#include "velkora/openai/TypedContent.h"

namespace velkora {

// One message of a chat-completions request, and the answer inside a ChatChoice.
// `role` is any text; the gateway looks only for "system" and "user".
struct ChatMessage {
  std::string role;
  TypedContent content;

  // Reads the object standing at `path`; throws halvex::DecodingError.
  static ChatMessage fromJson(const boost::json::value& json, const CodingPath& path = {});
  // {"role", "content"} in this order.
  // Built in `storage` (the default resource when null).
  boost::json::value toJson(boost::json::storage_ptr storage = {}) const;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace velkora

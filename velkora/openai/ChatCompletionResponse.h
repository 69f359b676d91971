#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velkora/openai/ChatChoice.h"
#include "velkora/openai/CodingPath.h"

namespace velkora {

// The whole answer to a chat-completions request that did not ask for a stream.
// The gateway writes `id` "chatcmpl-" + a fresh UUID, `object` "chat.completion",
// `created` whole seconds since 1970 (cut toward zero), `model` the request's.
struct ChatCompletionResponse {
  std::string id;
  std::string object = "chat.completion";
  std::int64_t created = 0;
  std::string model;
  std::vector<ChatChoice> choices;

  // Reads the object standing at `path`; every member is required. Throws
  // halvex::DecodingError.
  static ChatCompletionResponse fromJson(const boost::json::value& json,
                                         const CodingPath& path = {});
  // Decodes a whole answer body. Throws halvex::DecodingError.
  static ChatCompletionResponse decode(std::string_view body);

  // {"id", "object", "created", "model", "choices"} in this order.
  // Built in `storage` (the default resource when null).
  boost::json::value toJson(boost::json::storage_ptr storage = {}) const;
  // Compact JSON text of toJson().
  std::string encode() const;

  friend bool operator==(const ChatCompletionResponse&, const ChatCompletionResponse&) = default;
};

}  // namespace velkora

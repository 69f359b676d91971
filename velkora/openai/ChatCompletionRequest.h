#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkora/openai/ChatMessage.h"
#include "velkora/openai/CodingPath.h"

namespace velkora {

// The body of POST /v1/chat/completions. Members the gateway does not know
// (temperature, max_tokens, tools, ...) are ignored when decoding and never written.
struct ChatCompletionRequest {
  std::string model;                  // passed on unchanged
  std::vector<ChatMessage> messages;  // conversation order; may be empty
  std::optional<bool> stream;         // absent and JSON null both read as no value

  // Reads the object standing at `path`. "model" and "messages" are required;
  // "stream" is read only when present and not null. Throws halvex::DecodingError
  // naming the path of the offending member, e.g. {"messages", "Index 2", "content"}.
  static ChatCompletionRequest fromJson(const boost::json::value& json,
                                        const CodingPath& path = {});
  // Decodes a whole request body; text that is not one JSON document (see
  // JsonDocument::parse) fails with dataCorrupted. Throws halvex::DecodingError.
  static ChatCompletionRequest decode(std::string_view body);

  // {"model", "messages", "stream"} in this order; "stream" only when it has a value.
  boost::json::value toJson() const;
  // Compact JSON text of toJson().
  std::string encode() const;

  friend bool operator==(const ChatCompletionRequest&, const ChatCompletionRequest&) = default;
};

}  // namespace velkora

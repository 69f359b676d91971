#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "velkora/openai/CodingPath.h"

namespace velkora {

// One part of a message content made of parts: {"text": ..., "type": ...}.
// Both members are required; `type` is carried but not interpreted.
struct MessageContent {
  std::string text;
  std::string type;

  // Reads the object standing at `path`; throws halvex::DecodingError.
  static MessageContent fromJson(const boost::json::value& json, const CodingPath& path = {});
  // {"text", "type"} in this order.
  // Built in `storage` (the default resource when null).
  boost::json::value toJson(boost::json::storage_ptr storage = {}) const;

  friend bool operator==(const MessageContent&, const MessageContent&) = default;
};

}  // namespace velkora

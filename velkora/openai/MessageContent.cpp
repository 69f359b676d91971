/*
 * Reads and writes one content part; a part of whatever type must carry a text to decode.
 */
#include "velkora/openai/MessageContent.h"

#include <boost/json/object.hpp>

namespace velkora {

MessageContent MessageContent::fromJson(const boost::json::value& json, const CodingPath& path) {
  const auto& object = path.object(json);
  const CodingPath textPath = path.member("text");
  const CodingPath typePath = path.member("type");
  // Braced initialisers run left to right, so a missing text is reported before a missing type.
  return MessageContent{textPath.string(requiredMember(object, "text", path)),
                        typePath.string(requiredMember(object, "type", path))};
}

boost::json::value MessageContent::toJson(boost::json::storage_ptr storage) const {
  return boost::json::object({{"text", text}, {"type", type}}, std::move(storage));
}

}  // namespace velkora

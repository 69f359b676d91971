/*
 * Reads and writes one message; the role is accepted as any string, and the form of the content is
 * left to TypedContent.
 */
#include "velkora/openai/ChatMessage.h"

#include <boost/json/object.hpp>

namespace velkora {

ChatMessage ChatMessage::fromJson(const boost::json::value& json, const CodingPath& path) {
  const auto& object = path.object(json);
  const CodingPath rolePath = path.member("role");
  const CodingPath contentPath = path.member("content");
  ChatMessage message;
  message.role = rolePath.string(requiredMember(object, "role", path));
  message.content = TypedContent::fromJson(requiredMember(object, "content", path), contentPath);
  return message;
}

// Passing the storage on keeps the content in the same resource, so it is moved in, not copied.
boost::json::value ChatMessage::toJson(boost::json::storage_ptr storage) const {
  return boost::json::object({{"role", role}, {"content", content.toJson(storage)}}, storage);
}

}  // namespace velkora

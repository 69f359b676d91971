/*
 * Converts one answer choice to and from its JSON object, leaving the nested message to
 * ChatMessage, which gets the longer path so that its errors name the exact member.
 */
#include "velkora/openai/ChatChoice.h"

#include <boost/json/object.hpp>

namespace velkora {

ChatChoice ChatChoice::fromJson(const boost::json::value& json, const CodingPath& path) {
  const auto& object = path.object(json);
  const CodingPath indexPath = path.member("index");
  const CodingPath messagePath = path.member("message");
  const CodingPath finishReasonPath = path.member("finish_reason");
  ChatChoice choice;
  // The lookup gets the enclosing object's path, the conversion the member's own.
  choice.index = indexPath.integer(requiredMember(object, "index", path));
  choice.message = ChatMessage::fromJson(requiredMember(object, "message", path), messagePath);
  choice.finishReason = finishReasonPath.string(requiredMember(object, "finish_reason", path));
  return choice;
}

boost::json::value ChatChoice::toJson(boost::json::storage_ptr storage) const {
  return boost::json::object(
      {{"index", index}, {"message", message.toJson(storage)}, {"finish_reason", finishReason}},
      storage);
}

}  // namespace velkora

/*
 * Reads and writes a chat request. Decoding goes from the body text through JsonDocument to
 * fromJson, which hands each message to ChatMessage, and encoding goes back through toJson. An
 * exception from a member ends the decoding, so no half-read request is returned.
 */
#include "velkora/openai/ChatCompletionRequest.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "velkora/openai/JsonDocument.h"

namespace velkora {

ChatCompletionRequest ChatCompletionRequest::fromJson(const boost::json::value& json,
                                                      const CodingPath& path) {
  const auto& object = path.object(json);
  ChatCompletionRequest request;

  const CodingPath modelPath = path.member("model");
  request.model = modelPath.string(requiredMember(object, "model", path));

  const CodingPath messagesPath = path.member("messages");
  const auto& messages = messagesPath.array(requiredMember(object, "messages", path));
  request.messages.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    request.messages.push_back(ChatMessage::fromJson(messages[i], messagesPath.index(i)));
  }

  // Absence and false stay distinct here: a missing member leaves the optional empty, while an
  // explicit false is stored.
  if (const auto* stream = optionalMember(object, "stream")) {
    request.stream = path.member("stream").boolean(*stream);
  }
  return request;
}

ChatCompletionRequest ChatCompletionRequest::decode(std::string_view body) {
  return JsonDocument::decode<ChatCompletionRequest>(body);
}

boost::json::value ChatCompletionRequest::toJson() const {
  boost::json::array messagesJson;
  messagesJson.reserve(messages.size());
  for (const auto& message : messages) messagesJson.push_back(message.toJson());
  boost::json::object out;
  out.reserve(3);
  out.emplace("model", model);
  out.emplace("messages", std::move(messagesJson));
  // Tests whether there is a value, not whether it is true, so an explicit false is written back
  // as well.
  if (stream) out.emplace("stream", *stream);
  return out;
}

std::string ChatCompletionRequest::encode() const { return JsonDocument::serialize(toJson()); }

}  // namespace velkora

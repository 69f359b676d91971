/*
 * Reads and writes the whole, non-streamed answer document. Decoding hands each choice to
 * ChatChoice with its indexed path, and encoding builds the JSON tree in a short-lived arena
 * before turning it into text.
 */
#include "velkora/openai/ChatCompletionResponse.h"

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>

#include "velkora/openai/JsonDocument.h"

namespace velkora {

ChatCompletionResponse ChatCompletionResponse::fromJson(const boost::json::value& json,
                                                        const CodingPath& path) {
  const auto& object = path.object(json);
  const CodingPath idPath = path.member("id");
  const CodingPath objectPath = path.member("object");
  const CodingPath createdPath = path.member("created");
  const CodingPath modelPath = path.member("model");
  const CodingPath choicesPath = path.member("choices");

  ChatCompletionResponse response;
  // Members are read in this order and the first failure throws, so an answer lacking both id and
  // choices is reported for its id.
  response.id = idPath.string(requiredMember(object, "id", path));
  response.object = objectPath.string(requiredMember(object, "object", path));
  response.created = createdPath.integer(requiredMember(object, "created", path));
  response.model = modelPath.string(requiredMember(object, "model", path));
  const auto& choices = choicesPath.array(requiredMember(object, "choices", path));
  response.choices.reserve(choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) {
    response.choices.push_back(ChatChoice::fromJson(choices[i], choicesPath.index(i)));
  }
  return response;
}

ChatCompletionResponse ChatCompletionResponse::decode(std::string_view body) {
  return JsonDocument::decode<ChatCompletionResponse>(body);
}

boost::json::value ChatCompletionResponse::toJson(boost::json::storage_ptr storage) const {
  // The array uses the same storage as the object below, because Boost.JSON copies the elements
  // instead of moving them when the two resources differ.
  boost::json::array choicesJson(storage);
  choicesJson.reserve(choices.size());
  for (const auto& choice : choices) choicesJson.push_back(choice.toJson(storage));
  return boost::json::object({{"id", id},
                              {"object", object},
                              {"created", created},
                              {"model", model},
                              {"choices", std::move(choicesJson)}},
                             storage);
}

std::string ChatCompletionResponse::encode() const {
  // The tree lives only until it is written out: built in one arena, freed at once.
  unsigned char first[4096];
  // The stack buffer serves the first 4096 bytes, and a larger tree goes on in heap blocks that
  // the arena frees on return.
  boost::json::monotonic_resource arena(first, sizeof first);
  // The arena is not owned by the tree, which is a temporary and so is gone before the arena is.
  return JsonDocument::serialize(toJson(&arena));
}

}  // namespace velkora

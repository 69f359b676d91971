/*
 * Builds the JSON body of a single-turn request; modelId is not part of it, and the serializer
 * escapes quotes and control characters in both prompts.
 */
#include "velkora/bedrock/ConverseRequest.h"

#include <boost/json.hpp>

namespace velkora::bedrock {

std::string converseRequestBody(const ConverseRequest& request) {
  namespace json = boost::json;
  json::object body;
  body["messages"] = json::array{json::object{
      {"role", "user"},
      {"content", json::array{json::object{{"text", request.userPrompt}}}},
  }};
  if (request.systemPrompt && !request.systemPrompt->empty()) {
    body["system"] = json::array{json::object{{"text", *request.systemPrompt}}};
  }
  return json::serialize(body);
}

}  // namespace velkora::bedrock

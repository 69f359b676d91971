#pragma once

#include <optional>
#include <string>

namespace velkora::bedrock {

// One conversation turn as sent to Converse or ConverseStream: a single user
// message and an optional system prompt; nothing else is set.
struct ConverseRequest {
  // The id that goes in the request path (a catalogue id or an inference-profile id).
  std::string modelId;
  std::string userPrompt;
  // Sent only when present and not empty: the service refuses an empty system text.
  std::optional<std::string> systemPrompt;
};

// The JSON body shared by both operations:
// {"messages":[{"role":"user","content":[{"text":...}]}]} plus
// "system":[{"text":...}] when there is a system prompt.
std::string converseRequestBody(const ConverseRequest& request);

}  // namespace velkora::bedrock

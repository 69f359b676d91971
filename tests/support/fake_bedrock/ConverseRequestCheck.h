#pragma once

#include <optional>
#include <string>

#include "tests/support/fake_bedrock/FakeReply.h"

namespace velkora::testing {

// The checks the service makes before it runs a Converse or ConverseStream
// request, with its own messages (400 ValidationException).
struct ConverseRequestCheck {
  std::optional<FakeReply> refusal;  // set when the request is refused
  std::string prompt;                // the texts of the last user message, joined
};

// The body must be a JSON object of known members with a non-empty, alternating
// "messages" list that starts with "user", no blank text, and non-empty "system" texts.
ConverseRequestCheck checkConverseRequest(const std::string& body);

// A catalogue model, by bare id or with an inference-profile prefix, or any ARN;
// the bare id of a model served only through inference profiles is refused as the
// service refuses it.
std::optional<FakeReply> checkModelId(const std::string& modelId);

}  // namespace velkora::testing

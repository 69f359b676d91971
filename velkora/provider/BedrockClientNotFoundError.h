#pragma once

#include "halvex/core/DomainError.h"

namespace velkora {

// A provider's own failure when it has no Bedrock client to answer with (none could be
// made from its settings). Domain "Velkora", code 101, description "bedrockClient not
// found". It is part of what a caller of the provider catches, so it sits with the
// provider's contract rather than with the module that throws it.
class BedrockClientNotFoundError : public halvex::DomainError {
 public:
  BedrockClientNotFoundError() : halvex::DomainError("Velkora", 101, "bedrockClient not found") {}
};

}  // namespace velkora

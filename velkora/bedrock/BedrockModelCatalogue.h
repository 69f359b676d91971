#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velkora/bedrock/BedrockModelInfo.h"
#include "velkora/provider/LLMModelInfo.h"

namespace velkora::bedrock {

// The fixed catalogue of models that may be asked for: fourteen entries, each a
// BedrockModelInfo, in catalogue order ("Claude Opus v4.6" first, "Claude Instant"
// last). A fresh list on every call, of entries made once and shared (they are
// immutable); never contacts Bedrock. Safe from any thread.
std::vector<std::shared_ptr<const LLMModelInfo>> availableModels();

// The model whose catalogue id equals `forModelId` exactly (case-sensitive); display
// names never match. None when there is no such entry. Allocates nothing.
std::optional<BedrockModel> catalogueModel(std::string_view forModelId);

// The catalogue entry of catalogueModel(forModelId).
std::optional<BedrockModelInfo> modelInfo(std::string_view forModelId);

}  // namespace velkora::bedrock

#include "velkora/bedrock/BedrockModelCatalogue.h"

namespace velkora::bedrock {

std::vector<std::shared_ptr<const LLMModelInfo>> availableModels() {
  std::vector<std::shared_ptr<const LLMModelInfo>> models;
  models.reserve(allBedrockModels.size());
  for (BedrockModel model : allBedrockModels) {
    models.push_back(std::make_shared<const BedrockModelInfo>(model));
  }
  return models;
}

std::optional<BedrockModelInfo> modelInfo(std::string_view forModelId) {
  for (const auto& entry : availableModels()) {
    const auto* info = dynamic_cast<const BedrockModelInfo*>(entry.get());
    if (info != nullptr && info->modelId() == forModelId) return *info;
  }
  return std::nullopt;
}

}  // namespace velkora::bedrock

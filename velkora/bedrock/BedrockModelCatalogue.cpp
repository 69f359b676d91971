/*
 * Holds the one shared list of model entries, built from allBedrockModels on first use, and finds
 * models by comparing catalogue ids one by one.
 */
#include "velkora/bedrock/BedrockModelCatalogue.h"

namespace velkora::bedrock {
namespace {

// Built once: the list is asked for on every model-list request.
const std::vector<std::shared_ptr<const LLMModelInfo>>& catalogue() {
  // Initialisation of a local static is thread-safe, and the list is never deleted, so it stays
  // usable even during program exit.
  static const auto* const entries = [] {
    auto* list = new std::vector<std::shared_ptr<const LLMModelInfo>>;
    list->reserve(allBedrockModels.size());
    for (BedrockModel model : allBedrockModels) {
      list->push_back(std::make_shared<const BedrockModelInfo>(model));
    }
    return list;
  }();
  return *entries;
}

}  // namespace

// Copies only the pointers, so callers may reorder or trim their list freely.
std::vector<std::shared_ptr<const LLMModelInfo>> availableModels() { return catalogue(); }

std::optional<BedrockModel> catalogueModel(std::string_view forModelId) {
  for (BedrockModel model : allBedrockModels) {
    if (catalogueId(model) == forModelId) return model;
  }
  return std::nullopt;
}

std::optional<BedrockModelInfo> modelInfo(std::string_view forModelId) {
  const auto model = catalogueModel(forModelId);
  if (!model) return std::nullopt;
  return BedrockModelInfo(*model);
}

}  // namespace velkora::bedrock

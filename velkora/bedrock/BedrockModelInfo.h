#pragma once

#include <optional>
#include <string>

#include "velkora/bedrock/BedrockModel.h"
#include "velkora/provider/LLMModelInfo.h"

namespace velkora::bedrock {

// One catalogue entry: a plain value, freely copied and shared between threads.
class BedrockModelInfo final : public LLMModelInfo {
 public:
  BedrockModelInfo(std::string name, std::string modelId,
                   std::optional<BedrockModel> bedrockModel = std::nullopt);
  // The entry of a model constant: its display name and catalogue id.
  explicit BedrockModelInfo(BedrockModel model);

  std::string name() const override { return name_; }
  std::string modelId() const override { return modelId_; }
  // The constant a request to Bedrock is built from; every catalogue entry has one.
  const std::optional<BedrockModel>& bedrockModel() const { return bedrockModel_; }

  friend bool operator==(const BedrockModelInfo& a, const BedrockModelInfo& b) {
    return a.name_ == b.name_ && a.modelId_ == b.modelId_ && a.bedrockModel_ == b.bedrockModel_;
  }

 private:
  std::string name_;
  std::string modelId_;
  std::optional<BedrockModel> bedrockModel_;
};

}  // namespace velkora::bedrock

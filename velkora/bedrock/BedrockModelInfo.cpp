/*
 * Builds an entry from given parts or from a model constant, which supplies name and id itself so
 * that all three fields agree.
 */
#include "velkora/bedrock/BedrockModelInfo.h"

#include <utility>

namespace velkora::bedrock {

BedrockModelInfo::BedrockModelInfo(std::string name, std::string modelId,
                                   std::optional<BedrockModel> bedrockModel)
    : name_(std::move(name)), modelId_(std::move(modelId)), bedrockModel_(bedrockModel) {}

BedrockModelInfo::BedrockModelInfo(BedrockModel model)
    : BedrockModelInfo(std::string(displayName(model)), std::string(catalogueId(model)), model) {}

}  // namespace velkora::bedrock

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velkora::bedrock {

// The Claude models this client knows, as constants. Each has a display name and
// the catalogue id that clients send; what actually goes on the wire may be an
// inference-profile id instead (see invocationModelId).
enum class BedrockModel {
  claudeOpus4_6,
  claudeOpus4_5,
  claudeOpus4,
  claudeSonnet4,
  claude3_7Sonnet,
  claude3_5SonnetV2,
  claude3_5Sonnet,
  claude3_5Haiku,
  claude3Haiku,
  claude3Opus,
  claudeV2_1,
  claudeV2,
  claudeV1,
  claudeInstant,
};

// Every constant, in catalogue order.
inline constexpr std::array<BedrockModel, 14> allBedrockModels{
    BedrockModel::claudeOpus4_6,   BedrockModel::claudeOpus4_5,   BedrockModel::claudeOpus4,
    BedrockModel::claudeSonnet4,   BedrockModel::claude3_7Sonnet, BedrockModel::claude3_5SonnetV2,
    BedrockModel::claude3_5Sonnet, BedrockModel::claude3_5Haiku,  BedrockModel::claude3Haiku,
    BedrockModel::claude3Opus,     BedrockModel::claudeV2_1,      BedrockModel::claudeV2,
    BedrockModel::claudeV1,        BedrockModel::claudeInstant,
};

// "Claude Opus v4.6", ...
std::string_view displayName(BedrockModel model);
// "anthropic.claude-opus-4-6-v1", ...: the id clients send and the model list shows.
std::string_view catalogueId(BedrockModel model);

// The model id to put in the request path for a client of `region`.
//
// Several models are served on demand only through a system inference profile, and
// their bare ids are refused. For those the profile of the region's geography is
// chosen ("us.", "eu.", "apac.", "jp.", "ca.", "us-gov."), else "global." in a
// commercial region where the model has a global profile, else the bare id (the
// service then explains what is wrong). Models served on demand keep their bare id.
std::string invocationModelId(BedrockModel model, std::string_view region);

}  // namespace velkora::bedrock

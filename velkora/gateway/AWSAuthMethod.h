#pragma once

#include <optional>
#include <string_view>

namespace velkora {

// How the Bedrock module authenticates; stored in its settings as the raw text.
enum class AWSAuthMethod { profile, apiKey };

// "Profile" or "API Key".
inline std::string_view rawValue(AWSAuthMethod method) {
  return method == AWSAuthMethod::apiKey ? "API Key" : "Profile";
}

// Exact match on the raw text ("api key" is none).
inline std::optional<AWSAuthMethod> awsAuthMethodFromRawValue(std::string_view raw) {
  if (raw == "Profile") return AWSAuthMethod::profile;
  if (raw == "API Key") return AWSAuthMethod::apiKey;
  return std::nullopt;
}

}  // namespace velkora

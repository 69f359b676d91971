#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velkora::bedrock {

// A set of AWS signing credentials. Secret: never log, print or persist these.
struct AwsCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::optional<std::string> sessionToken;                          // temporary credentials only
  std::optional<std::chrono::system_clock::time_point> expiration;  // none: never expire
};

}  // namespace velkora::bedrock

#pragma once

#include <string>
#include <string_view>

namespace velkora::bedrock {

// The domain of every credential and configuration failure (halvex::DomainError);
// the description always says what the user can do about it.
inline constexpr std::string_view kAwsCredentialsDomain = "AWSCredentials";

enum class AwsCredentialError {
  profileNotFound = 1,      // no such profile in the shared files
  malformedConfigFile = 2,  // a shared config/credentials file does not parse
  noCredentialSource = 3,   // the profile names nothing this client can use
  incompleteProfile = 4,    // e.g. an access key without its secret, SSO keys missing
  credentialProcessFailed = 5,
  ssoLoginRequired = 6,  // no cached SSO token, or it has expired
  assumeRoleFailed = 7,
  ssoRoleCredentialsFailed = 8,
  noCredentials = 9,  // the default chain found nothing
  invalidRegion = 10,
};

}  // namespace velkora::bedrock

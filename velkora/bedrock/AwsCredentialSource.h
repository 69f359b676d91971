#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "halvex/core/Env.h"
#include "velkora/bedrock/AwsCredentials.h"
#include "velkora/bedrock/AwsSharedConfig.h"

namespace velkora::bedrock {

struct AwsCredentialSource;

// Keys written in the profile (possibly with a session token).
struct StaticKeysSource {
  AwsCredentials credentials;
};
// AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN, read when used.
struct EnvironmentKeysSource {};
struct ProcessSource {
  std::string commandLine;
};
struct SsoSource {
  std::string startUrl;
  std::string ssoRegion;
  std::string accountId;
  std::string roleName;
  std::optional<std::string> sessionName;  // the [sso-session] form; none for the legacy form
};
struct AssumeRoleSource {
  std::string roleArn;
  std::string sessionName;  // empty: one is made up per call
  std::optional<std::string> externalId;
  std::optional<int> durationSeconds;
  std::string region;  // where STS is called; empty: the global endpoint
  std::shared_ptr<const AwsCredentialSource> source;
};

// Where one profile's credentials come from, worked out from the shared files
// alone (no network, no process run).
struct AwsCredentialSource {
  std::string profileName;
  std::variant<StaticKeysSource, EnvironmentKeysSource, ProcessSource, SsoSource, AssumeRoleSource>
      kind;
};

// Works out the source of `profileName` in `config`, in the order the AWS SDKs
// use: role_arn, then SSO, then keys from the credentials file, then
// credential_process, then keys in the config file. Throws halvex::DomainError
// (domain "AWSCredentials"): profileNotFound, noCredentialSource, or
// incompleteProfile (keys or SSO settings half written, an unusable role chain),
// each with a description that says what to do. AWS_REGION and AWS_DEFAULT_REGION
// (a role's STS region) are read from `env`.
AwsCredentialSource resolveCredentialSource(const AwsSharedConfig& config,
                                            const std::string& profileName,
                                            halvex::Env& env = halvex::Env::standard());

}  // namespace velkora::bedrock

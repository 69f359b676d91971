/*
 * Supplies AWS credentials from a value fixed at construction or from environment variables. The
 * fixed source copies its stored value out on each call. The environment source goes through
 * environmentCredentials(), which reads the variables anew each time and signals absence with an
 * empty optional; the provider turns that into an exception.
 */
#include "velkora/bedrock/StaticCredentialsProvider.h"

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"

namespace velkora::bedrock {

StaticCredentialsProvider::StaticCredentialsProvider(AwsCredentials credentials)
    : credentials_(std::move(credentials)) {}

boost::asio::awaitable<AwsCredentials> StaticCredentialsProvider::credentials() {
  co_return credentials_;
}

std::optional<AwsCredentials> environmentCredentials(halvex::Env& env) {
  auto read = [&env](const char* name) -> std::optional<std::string> {
    auto value = env.variable(name);
    // An empty variable counts as unset, so an empty AWS_SESSION_TOKEN gives no token rather than
    // an empty one.
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  auto id = read("AWS_ACCESS_KEY_ID");
  auto secret = read("AWS_SECRET_ACCESS_KEY");
  if (!id || !secret) return std::nullopt;
  return AwsCredentials{*id, *secret, read("AWS_SESSION_TOKEN"), std::nullopt};
}

boost::asio::awaitable<AwsCredentials> EnvironmentCredentialsProvider::credentials() {
  auto credentials = environmentCredentials(env_);
  if (!credentials) {
    throw halvex::DomainError(std::string(kAwsCredentialsDomain),
                              static_cast<int>(AwsCredentialError::noCredentials),
                              "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set in the "
                              "environment. Set both, or choose a profile.");
  }
  co_return *credentials;
}

}  // namespace velkora::bedrock

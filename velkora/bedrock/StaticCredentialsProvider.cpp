#include "velkora/bedrock/StaticCredentialsProvider.h"

#include <cstdlib>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"

namespace velkora::bedrock {

StaticCredentialsProvider::StaticCredentialsProvider(AwsCredentials credentials)
    : credentials_(std::move(credentials)) {}

boost::asio::awaitable<AwsCredentials> StaticCredentialsProvider::credentials() {
  co_return credentials_;
}

std::optional<AwsCredentials> environmentCredentials() {
  auto read = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  auto id = read("AWS_ACCESS_KEY_ID");
  auto secret = read("AWS_SECRET_ACCESS_KEY");
  if (!id || !secret) return std::nullopt;
  return AwsCredentials{*id, *secret, read("AWS_SESSION_TOKEN"), std::nullopt};
}

boost::asio::awaitable<AwsCredentials> EnvironmentCredentialsProvider::credentials() {
  auto credentials = environmentCredentials();
  if (!credentials) {
    throw halvex::DomainError(std::string(kAwsCredentialsDomain),
                              static_cast<int>(AwsCredentialError::noCredentials),
                              "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set in the "
                              "environment. Set both, or choose a profile.");
  }
  co_return *credentials;
}

}  // namespace velkora::bedrock

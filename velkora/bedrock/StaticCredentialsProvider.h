#pragma once

#include "halvex/core/Env.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"

namespace velkora::bedrock {

// Always the same credentials (keys written in a profile). Thread-safe.
class StaticCredentialsProvider : public AwsCredentialsProvider {
 public:
  explicit StaticCredentialsProvider(AwsCredentials credentials);
  boost::asio::awaitable<AwsCredentials> credentials() override;

 private:
  AwsCredentials credentials_;
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and optional AWS_SESSION_TOKEN, read at
// each call from `env`; none when the first two are not both set (or are empty).
std::optional<AwsCredentials> environmentCredentials(halvex::Env& env = halvex::Env::standard());

// environmentCredentials() at each call; throws halvex::DomainError
// (noCredentials) when they are not set. Thread-safe.
class EnvironmentCredentialsProvider : public AwsCredentialsProvider {
 public:
  // `env` must outlive the provider.
  explicit EnvironmentCredentialsProvider(halvex::Env& env = halvex::Env::standard()) : env_(env) {}
  boost::asio::awaitable<AwsCredentials> credentials() override;

 private:
  halvex::Env& env_;
};

}  // namespace velkora::bedrock

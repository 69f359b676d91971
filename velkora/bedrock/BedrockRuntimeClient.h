#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentialsProvider.h"
#include "velkora/bedrock/ConverseEventStream.h"
#include "velkora/bedrock/ConverseReply.h"
#include "velkora/bedrock/ConverseRequest.h"
#include "velkora/bedrock/RetryPolicy.h"

namespace velkora::bedrock {

// A Bedrock API key, sent as "Authorization: Bearer <key>". Secret.
struct BedrockApiKey {
  std::string key;
};

// How requests are authenticated: an API key, or SigV4 with credentials resolved
// from the provider for every attempt.
using BedrockAuth = std::variant<BedrockApiKey, std::shared_ptr<AwsCredentialsProvider>>;

struct BedrockRuntimeConfig {
  std::string region;    // signs the requests (and names the default endpoint)
  std::string endpoint;  // "https://bedrock-runtime.<region>.amazonaws.com" or an override
  BedrockAuth auth;
  RetryPolicy retry;
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // A model may think for a long while before its first byte, and a whole
  // Converse answer arrives only when it is complete.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
};

// The connection to Bedrock Runtime for one region and one kind of credentials:
// Converse and ConverseStream over HttpClient.
//
// Each attempt is signed just before it is sent (credentials fetched afresh, so
// refreshed or newly logged-in credentials are used). Throttling, 5xx answers and
// failed or broken connections are retried per the policy; a stream only until its
// first event, so nothing is ever delivered twice. An attempt that times out (no byte
// for `idleTimeout`) is not retried.
//
// Thread safety: immutable after construction; both operations may run
// concurrently from any event-loop thread. Cancellation of the awaiting coroutine
// aborts the transfer and is the one failure passed on as halvex::net::HttpError
// (kind cancelled).
//
// Failures: BedrockError for what the service or the transfer reported (the
// last attempt's error once retries are spent; category timeout for a time-out),
// with the literal values of the attempt's secrets (API key, secret access key,
// session token) taken out in whatever shape they were echoed (see SecretValues);
// halvex::DomainError (domain "AWSCredentials") when credentials cannot be had.
class BedrockRuntimeClient {
 public:
  BedrockRuntimeClient(BedrockRuntimeConfig config, std::shared_ptr<halvex::net::HttpClient> http);

  const std::string& region() const { return config_.region; }
  const std::string& endpoint() const { return config_.endpoint; }

  boost::asio::awaitable<ConverseReply> converse(ConverseRequest request);
  // Completes once the first event has arrived.
  boost::asio::awaitable<std::unique_ptr<ConverseEventStream>> converseStream(
      ConverseRequest request);

  // The request URL of an operation ("converse" or "converse-stream"): the model
  // id is one path segment, every byte outside the unreserved set percent-encoded.
  std::string operationUrl(const std::string& modelId, std::string_view operation) const;

 private:
  // The request, authenticated; `secrets` receives the values it was sent with.
  boost::asio::awaitable<halvex::net::HttpRequest> authorizedRequest(std::string url,
                                                                     std::string body,
                                                                     SecretValues& secrets);
  boost::asio::awaitable<void> pause(int failedAttempts);

  BedrockRuntimeConfig config_;
  std::shared_ptr<halvex::net::HttpClient> http_;
};

}  // namespace velkora::bedrock

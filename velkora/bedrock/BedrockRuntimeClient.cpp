#include "velkora/bedrock/BedrockRuntimeClient.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/CanonicalUri.h"
#include "velkora/bedrock/SigV4Signer.h"

namespace velkora::bedrock {

using halvex::net::HttpError;
using halvex::net::HttpRequest;
using halvex::net::HttpResponse;

namespace {

constexpr std::string_view kSigningService = "bedrock";
// Error bodies are small JSON documents; anything beyond this is not worth keeping.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// One attempt's outcome for the retry loop: either it failed in a way worth
// trying again, or the error is final.
struct AttemptFailure {
  std::exception_ptr error;
  bool retryable;
};

// A transfer failure as this client's own error: an attempt that timed out is final
// (another would likely hang as long, multiplying the client's wait), one that could not
// connect or broke off may be tried again. Cancellation is the caller's and passes as is
// (this runs inside the handler that caught `error`, so `throw;` rethrows it).
AttemptFailure transferFailure(const HttpError& error, const SecretValues& secrets) {
  const std::string text = std::string("Could not get an answer from Bedrock: ") + error.what();
  switch (error.kind()) {
    case HttpError::Kind::cancelled:
      throw;
    case HttpError::Kind::timeout:
      return {std::make_exception_ptr(BedrockError::timeout(text).withoutValues(secrets)), false};
    case HttpError::Kind::invalidRequest:
      return {std::make_exception_ptr(BedrockError::transport(text).withoutValues(secrets)), false};
    case HttpError::Kind::connect:
    case HttpError::Kind::transfer:
      break;
  }
  return {std::make_exception_ptr(BedrockError::transport(text).withoutValues(secrets)), true};
}

// Drains the body of an error answer given as a stream.
boost::asio::awaitable<HttpResponse> collectErrorBody(halvex::net::HttpStream& stream) {
  HttpResponse response = stream.head();
  while (auto piece = co_await stream.read()) {
    if (response.body.size() < kMaxErrorBody) response.body += *piece;
  }
  co_return response;
}

}  // namespace

BedrockRuntimeClient::BedrockRuntimeClient(BedrockRuntimeConfig config,
                                           std::shared_ptr<halvex::net::HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {
  while (!config_.endpoint.empty() && config_.endpoint.back() == '/') config_.endpoint.pop_back();
  if (config_.retry.maxAttempts < 1) config_.retry.maxAttempts = 1;
}

std::string BedrockRuntimeClient::operationUrl(const std::string& modelId,
                                               std::string_view operation) const {
  return config_.endpoint + "/model/" + uriEncode(modelId) + "/" + std::string(operation);
}

boost::asio::awaitable<HttpRequest> BedrockRuntimeClient::authorizedRequest(std::string url,
                                                                            std::string body,
                                                                            SecretValues& secrets) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json");
  request.connectTimeout = config_.connectTimeout;
  request.idleTimeout = config_.idleTimeout;
  if (const auto* apiKey = std::get_if<BedrockApiKey>(&config_.auth)) {
    request.headers.emplace_back("Authorization", "Bearer " + apiKey->key);
    secrets.add(apiKey->key);
  } else {
    const auto& provider = std::get<std::shared_ptr<AwsCredentialsProvider>>(config_.auth);
    AwsCredentials credentials = co_await provider->credentials();
    // Signed immediately before sending so that a slow credential refresh or a
    // backoff pause never pushes the request outside the service's time window.
    signRequest(request, credentials, config_.region, kSigningService,
                std::chrono::system_clock::now());
    secrets.add(std::move(credentials.secretAccessKey));
    if (credentials.sessionToken) secrets.add(std::move(*credentials.sessionToken));
  }
  co_return request;
}

boost::asio::awaitable<void> BedrockRuntimeClient::pause(int failedAttempts) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(config_.retry.backoff(failedAttempts));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<ConverseReply> BedrockRuntimeClient::converse(ConverseRequest request) {
  const std::string url = operationUrl(request.modelId, "converse");
  const std::string body = converseRequestBody(request);
  for (int attempt = 1;; ++attempt) {
    std::optional<AttemptFailure> failure;
    SecretValues secrets;
    try {
      HttpResponse response = co_await http_->send(co_await authorizedRequest(url, body, secrets));
      if (response.status / 100 == 2) co_return parseConverseReply(response.body);
      BedrockError error = BedrockError::fromHttpResponse(response).withoutValues(secrets);
      failure = AttemptFailure{std::make_exception_ptr(error), error.retryable()};
    } catch (const HttpError& error) {
      failure = transferFailure(error, secrets);
    } catch (const BedrockError& error) {
      // A malformed answer, never worth another attempt.
      throw error.withoutValues(secrets);
    }
    if (!failure->retryable || attempt >= config_.retry.maxAttempts) {
      std::rethrow_exception(failure->error);
    }
    co_await pause(attempt);
  }
}

boost::asio::awaitable<std::unique_ptr<ConverseEventStream>> BedrockRuntimeClient::converseStream(
    ConverseRequest request) {
  const std::string url = operationUrl(request.modelId, "converse-stream");
  const std::string body = converseRequestBody(request);
  for (int attempt = 1;; ++attempt) {
    std::optional<AttemptFailure> failure;
    SecretValues secrets;
    try {
      std::unique_ptr<halvex::net::HttpStream> answer =
          co_await http_->open(co_await authorizedRequest(url, body, secrets));
      if (answer->head().status / 100 != 2) {
        BedrockError error = BedrockError::fromHttpResponse(co_await collectErrorBody(*answer))
                                 .withoutValues(secrets);
        failure = AttemptFailure{std::make_exception_ptr(error), error.retryable()};
      } else {
        // The stream redacts its own errors, an exception frame before the first event too.
        auto events = std::make_unique<ConverseEventStream>(std::move(answer), secrets);
        co_await events->prefetch();
        co_return events;
      }
    } catch (const HttpError& error) {
      failure = transferFailure(error, secrets);
    } catch (const BedrockError& error) {
      // Only an exception frame can get here before the first event (throttling
      // announced in-stream, say); malformed bodies are not retried.
      failure = AttemptFailure{std::current_exception(), error.retryable()};
    }
    if (!failure->retryable || attempt >= config_.retry.maxAttempts) {
      std::rethrow_exception(failure->error);
    }
    co_await pause(attempt);
  }
}

}  // namespace velkora::bedrock

#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "halvex/core/DomainError.h"
#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/CredentialRedaction.h"

namespace velkora::bedrock {

struct EventStreamMessage;

// A failed Bedrock call: what the service said (its HTTP status when the failure
// came as a status, the error type such as "ThrottlingException", its message),
// or a failure on the way (unreachable service, malformed or truncated answer),
// which has no status and an empty type.
//
// what() is "<type>: <message>", e.g. "ThrottlingException: Too many requests",
// or just the message when there is no type. Never carries request secrets: the
// service quotes a refused request's credentials (its session token, signature) in
// its message, and their values are replaced there (see redactCredentials) before
// the text goes anywhere. Whoever knows the secrets a request was sent with takes
// their literal values out too (withoutValues) before the error leaves it.
class BedrockError : public std::runtime_error {
 public:
  // How callers that speak HTTP should classify the failure.
  enum class Category { throttling, validation, accessDenied, timeout, other };

  // `type` and `message` are redacted here.
  BedrockError(std::optional<int> status, std::string type, std::string message);

  // An error status answer: the type from `x-amzn-ErrorType` (cut at ':' and after
  // the last '#'), else the body's `code`/`Code`/`__type`; the message from the body's
  // `message`/`Message`, else the `x-amzn-ErrorMessage` header, else the status text.
  static BedrockError fromHttpResponse(const halvex::net::HttpResponse& response);

  // An exception frame in an event stream (`:message-type` "exception" with
  // `:exception-type`, or "error" with `:error-code` / `:error-message`). The
  // member name is given in its upper-camel form ("ThrottlingException").
  static BedrockError fromStreamMessage(const EventStreamMessage& message);

  // A failure of the way to Bedrock or of its answer, not reported by the service.
  static BedrockError transport(std::string message);
  // No answer within the time allowed (category timeout; never retried, as the next
  // attempt would most likely wait as long again).
  static BedrockError timeout(std::string message);

  // This error with the values of `secrets` replaced in its type and message (and
  // so in what()); its status, and a time-out, are kept.
  BedrockError withoutValues(const SecretValues& secrets) const;

  const std::optional<int>& status() const noexcept { return status_; }
  const std::string& type() const noexcept { return type_; }
  const std::string& message() const noexcept { return message_; }

  Category category() const;
  // Worth another attempt: throttling and models warming up, 500/502/503/504 and
  // the service's internal or unavailable errors. Authentication and validation
  // errors are not.
  bool retryable() const;

 private:
  struct Redacted {};
  BedrockError(std::optional<int> status, std::string type, std::string message, Redacted);

  std::optional<int> status_;
  std::string type_;
  std::string message_;
  bool timedOut_ = false;
};

// A model id that is not in the catalogue; nothing was sent. Domain "Velkora", code 101,
// description "Unknown model ID".
class UnknownModelError : public halvex::DomainError {
 public:
  UnknownModelError() : halvex::DomainError("Velkora", 101, "Unknown model ID") {}
};

}  // namespace velkora::bedrock

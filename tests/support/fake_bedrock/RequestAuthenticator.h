#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkora::testing {

// Signing credentials the fake accepts. A session token, when set, must arrive in
// X-Amz-Security-Token (and be signed); without one, none may arrive.
struct FakeCredential {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::optional<std::string> sessionToken;
};

// A request as it came off the wire: the target exactly as sent (never decoded),
// the headers in arrival order with their original case.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Why a request was refused, in the service's own error form.
struct AuthRejection {
  int status = 403;
  std::string errorType;  // e.g. "InvalidSignatureException"
  std::string message;    // no secret, unless asked to quote the canonical request
};

// Checks the authentication of each request the way the service does: a bearer
// API key compared with the configured one, or a SigV4 signature recomputed from
// the received bytes (scope, clock window, signed headers, session token). Holds
// the configured secrets; immutable after construction, so safe from any thread.
class RequestAuthenticator {
 public:
  // With `quoteCanonicalRequest`, a signature that does not match is refused with a
  // message that quotes the canonical request, session token included, as the real
  // service does; otherwise the message holds no secret.
  RequestAuthenticator(std::vector<FakeCredential> credentials, std::optional<std::string> apiKey,
                       std::string region, std::chrono::seconds clockTolerance,
                       bool quoteCanonicalRequest = false);

  // None when the request may proceed.
  std::optional<AuthRejection> check(const ReceivedRequest& request,
                                     std::chrono::system_clock::time_point now) const;

 private:
  std::optional<AuthRejection> checkBearer(std::string_view key) const;
  std::optional<AuthRejection> checkSigV4(const ReceivedRequest& request,
                                          std::string_view authorization,
                                          std::chrono::system_clock::time_point now) const;

  std::vector<FakeCredential> credentials_;
  std::optional<std::string> apiKey_;
  std::string region_;
  std::chrono::seconds clockTolerance_;
  bool quoteCanonicalRequest_;
};

}  // namespace velkora::testing

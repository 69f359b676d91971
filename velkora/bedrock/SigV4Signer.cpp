/*
 * Signs an HTTP request by adding date, token, host and Authorization headers. signRequest() first
 * settles the headers, then hashes the body and the canonical request, takes the key from the
 * thread's SigningKeyCache and writes the signature last. The order matters: a signed header
 * changed after the canonical request is built would no longer match the signature.
 * credentialScope(), stringToSign() and signatureOf() provide the separate steps as strings.
 */
#include "velkora/bedrock/SigV4Signer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "halvex/core/AsciiCase.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/CanonicalRequest.h"
#include "velkora/bedrock/HmacKey.h"
#include "velkora/bedrock/Sha256.h"
#include "velkora/bedrock/SigningKeyCache.h"
#include "velkora/bedrock/SigningUrl.h"

namespace velkora::bedrock {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

using halvex::equalsIgnoringAsciiCase;

// Names match in any letter case. The length test keeps the prefix comparison to names with at
// least the six characters of "x-amz-".
bool isSignedHeader(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "host") || equalsIgnoringAsciiCase(name, "content-type") ||
         (name.size() >= 6 && equalsIgnoringAsciiCase(name.substr(0, 6), "x-amz-"));
}

}  // namespace

std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
  std::string scope;
  scope.reserve(date.size() + region.size() + service.size() + 16);
  scope.append(date).append("/").append(region).append("/").append(service).append("/aws4_request");
  return scope;
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText) {
  std::string out;
  // The 67 covers the three newlines and the 64 hex digits of the hash.
  out.reserve(kAlgorithm.size() + amzDate.size() + scope.size() + 67);
  out.append(kAlgorithm).append("\n").append(amzDate).append("\n").append(scope).append("\n");
  out += view(sha256HexOf({canonicalRequestText}));
  return out;
}

std::string signatureOf(std::string_view key, std::string_view toSign) {
  const Sha256Digest mac = HmacKey(key).mac({toSign});
  std::string out(2 * kSha256Size, '\0');
  hexInto(mac.data(), mac.size(), out.data());
  return out;
}

void signRequest(halvex::net::HttpRequest& request, const AwsCredentials& credentials,
                 std::string_view region, std::string_view service,
                 std::chrono::system_clock::time_point now) {
  // Parsed before the headers are touched, so a refused URL leaves the request unchanged.
  const SigningUrl url = parseSigningUrl(request.url);
  // Old values must go before new ones are added: a second X-Amz-Date or token from an earlier
  // attempt would be signed along with the new one.
  std::erase_if(request.headers, [](const auto& header) {
    return equalsIgnoringAsciiCase(header.first, "Authorization") ||
           equalsIgnoringAsciiCase(header.first, "X-Amz-Date") ||
           equalsIgnoringAsciiCase(header.first, "X-Amz-Security-Token");
  });

  char dateText[kAmzDateSize];
  writeAmzDate(now, dateText);
  const std::string_view date(dateText, sizeof dateText);
  request.headers.emplace_back("X-Amz-Date", date);
  // Added before the headers to sign are collected, so the token is covered by the signature
  // through its x-amz- prefix.
  if (credentials.sessionToken) {
    request.headers.emplace_back("X-Amz-Security-Token", *credentials.sessionToken);
  }
  const bool explicitHost =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "host"); });
  if (!explicitHost) {
    // Sent as signed: the transfer would otherwise write the host as the URL
    // spells it, and a signature over a different spelling fails.
    request.headers.emplace_back("Host", url.host);
  }

  // Views into the request's headers, which stay as they are until the signature is
  // added; the buffers are the thread's own and keep their capacity between requests.
  thread_local std::vector<HeaderView> toSign;
  thread_local std::string canonical;
  thread_local std::string signedHeaders;
  // Cleared on entry as well as after use, because an exception in an earlier call could have left
  // views into that call's request.
  toSign.clear();
  for (const auto& [name, value] : request.headers) {
    if (isSignedHeader(name)) toSign.push_back({name, value});
  }
  const Sha256Hex payloadHash = sha256HexOf({request.body});
  buildCanonicalRequest(canonical, signedHeaders, request.method, url.path, url.query, toSign,
                        view(payloadHash));
  // The views are dropped before Authorization is appended, which may reallocate the header list
  // they point into.
  toSign.clear();

  // The key and the scope use the day of the same timestamp that is sent, so a request signed
  // around midnight cannot mix two days.
  const std::string_view day = date.substr(0, 8);
  const Sha256Hex canonicalHash = sha256HexOf({canonical});
  const auto& key =
      SigningKeyCache::forThisThread().find(credentials.secretAccessKey, day, region, service);
  // These pieces form the same text as stringToSign() with credentialScope(), but are fed to the
  // HMAC directly, without building either string.
  const Sha256Digest mac = key.hmac.mac({kAlgorithm, "\n", date, "\n", day, "/", region, "/",
                                         service, "/aws4_request\n", view(canonicalHash)});
  char signature[2 * kSha256Size];
  hexInto(mac.data(), mac.size(), signature);

  std::string authorization;
  // The 80 leaves room for the fixed text and the eight-digit day, together 64 characters, so the
  // appends below need no further allocation.
  authorization.reserve(kAlgorithm.size() + credentials.accessKeyId.size() + region.size() +
                        service.size() + signedHeaders.size() + sizeof signature + 80);
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.accessKeyId)
      .append("/")
      .append(day)
      .append("/")
      .append(region)
      .append("/")
      .append(service)
      .append("/aws4_request, SignedHeaders=")
      .append(signedHeaders)
      .append(", Signature=")
      .append(signature, sizeof signature);
  request.headers.emplace_back("Authorization", std::move(authorization));
}

}  // namespace velkora::bedrock

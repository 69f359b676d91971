/*
 * Decides whether a recorded request carries a valid credential, returning nothing on success and
 * otherwise a 403 rejection with an error type and message. check() picks the scheme from the
 * single Authorization header; a bearer key is compared directly, while a SigV4 request is signed
 * again from what was received and the two signatures compared. The SigV4 checks run from cheap to
 * costly, and later ones rely on the shape that earlier ones established. Nothing is stored
 * between calls.
 */
#include "tests/support/fake_bedrock/RequestAuthenticator.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>

#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/CanonicalRequest.h"
#include "velkora/bedrock/Sha256.h"
#include "velkora/bedrock/SigV4Signer.h"
#include "velkora/bedrock/SigningKeyCache.h"

namespace velkora::testing {

namespace {

namespace sig = velkora::bedrock;

AuthRejection reject(std::string type, std::string message) {
  return AuthRejection{403, std::move(type), std::move(message)};
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time does not depend on where the bytes differ.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// `name` must already be lower-case, as only the received names are folded. The views point into
// `request`, which has to outlive them.
std::vector<std::string_view> headerValues(const ReceivedRequest& request, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [n, v] : request.headers) {
    if (lower(n) == name) values.push_back(v);
  }
  return values;
}

// Yields the first value when the header is repeated.
std::optional<std::string_view> singleHeader(const ReceivedRequest& request,
                                             std::string_view name) {
  const auto values = headerValues(request, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Empty parts are kept: "a,,b" gives three and an empty text gives one. On the last part `end` is
// npos, and substr clamps the oversized count to the rest of the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "YYYYMMDDTHHMMSSZ" to a time point; none when malformed.
std::optional<std::chrono::system_clock::time_point> parseAmzDate(std::string_view text) {
  // Pins the length and the two letters, because strptime alone would accept text after the
  // pattern.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  std::tm tm{};
  const std::string copy(text);
  if (strptime(copy.c_str(), "%Y%m%dT%H%M%SZ", &tm) == nullptr) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

RequestAuthenticator::RequestAuthenticator(std::vector<FakeCredential> credentials,
                                           std::optional<std::string> apiKey, std::string region,
                                           std::chrono::seconds clockTolerance,
                                           bool quoteCanonicalRequest)
    : credentials_(std::move(credentials)),
      apiKey_(std::move(apiKey)),
      region_(std::move(region)),
      clockTolerance_(clockTolerance),
      quoteCanonicalRequest_(quoteCanonicalRequest) {}

std::optional<AuthRejection> RequestAuthenticator::check(
    const ReceivedRequest& request, std::chrono::system_clock::time_point now) const {
  // Collects all Authorization headers so that two of them are refused rather than one being
  // silently chosen.
  const auto authorizations = headerValues(request, "authorization");
  if (authorizations.empty()) {
    return reject("MissingAuthenticationTokenException", "Missing Authentication Token");
  }
  if (authorizations.size() > 1) {
    return reject("IncompleteSignatureException", "More than one Authorization header.");
  }
  const std::string_view authorization = authorizations.front();
  if (authorization.starts_with("Bearer ")) return checkBearer(authorization.substr(7));
  if (authorization.starts_with("AWS4-HMAC-SHA256 ")) {
    return checkSigV4(request, authorization, now);
  }
  return reject("IncompleteSignatureException",
                "Authorization header requires the AWS4-HMAC-SHA256 or Bearer scheme.");
}

std::optional<AuthRejection> RequestAuthenticator::checkBearer(std::string_view key) const {
  // With no API key configured, every bearer request is refused.
  if (!apiKey_ || !sameSecret(key, *apiKey_)) {
    return reject("UnrecognizedClientException", "The API key included in the request is invalid.");
  }
  return std::nullopt;
}

std::optional<AuthRejection> RequestAuthenticator::checkSigV4(
    const ReceivedRequest& request, std::string_view authorization,
    std::chrono::system_clock::time_point now) const {
  std::string_view credential, signedHeaders, signature;
  // 17 is the length of the scheme name plus its blank. Items may come in any order with blanks
  // around the commas, and a repeated item overrides the earlier one.
  for (const auto part : split(authorization.substr(17), ',')) {
    const std::string_view item = trim(part);
    if (item.starts_with("Credential=")) credential = item.substr(11);
    if (item.starts_with("SignedHeaders=")) signedHeaders = item.substr(14);
    if (item.starts_with("Signature=")) signature = item.substr(10);
  }
  if (credential.empty() || signedHeaders.empty() || signature.empty()) {
    return reject("IncompleteSignatureException",
                  "Authorization header requires 'Credential', 'SignedHeaders' and 'Signature'.");
  }
  // The credential reads KEY/YYYYMMDD/REGION/SERVICE/aws4_request, which gives exactly five parts;
  // the indexes used below depend on this check.
  const auto scope = split(credential, '/');
  if (scope.size() != 5 || scope[4] != "aws4_request") {
    return reject("IncompleteSignatureException", "Credential is malformed.");
  }

  const auto key = std::find_if(credentials_.begin(), credentials_.end(),
                                [&](const auto& c) { return c.accessKeyId == scope[0]; });
  if (key == credentials_.end()) {
    return reject("UnrecognizedClientException",
                  "The security token included in the request is invalid.");
  }
  const auto token = singleHeader(request, "x-amz-security-token");
  // Token and credential must agree on whether there is a token: a missing one is refused, and so
  // is one sent with a credential that has none. Only after that comparison is it valid to
  // dereference key->sessionToken.
  if (token.has_value() != key->sessionToken.has_value() ||
      (token && !sameSecret(*token, *key->sessionToken))) {
    return reject("UnrecognizedClientException",
                  "The security token included in the request is invalid.");
  }

  const auto amzDate = singleHeader(request, "x-amz-date");
  if (!amzDate) {
    return reject("IncompleteSignatureException",
                  "Authorization header requires existence of a 'X-Amz-Date' header.");
  }
  const auto signedAt = parseAmzDate(*amzDate);
  if (!signedAt) {
    return reject("InvalidSignatureException", "X-Amz-Date must be in ISO-8601 'basic format'.");
  }
  // The window includes both ends. With a tolerance of 300 seconds, a request signed exactly 300
  // seconds ago passes and one signed 301 seconds ago is refused.
  if (*signedAt < now - clockTolerance_) {
    return reject("InvalidSignatureException", "Signature expired: " + std::string(*amzDate) +
                                                   " is now earlier than " +
                                                   sig::amzDate(now - clockTolerance_) + ".");
  }
  if (*signedAt > now + clockTolerance_) {
    return reject("InvalidSignatureException",
                  "Signature not yet current: " + std::string(*amzDate) + " is still later than " +
                      sig::amzDate(now + clockTolerance_) + ".");
  }
  // parseAmzDate has already ensured 16 characters, so the first eight are the day. The day,
  // region and service of the scope go into the signing key, and each must match before it is
  // derived.
  if (scope[1] != amzDate->substr(0, 8)) {
    return reject("InvalidSignatureException",
                  "Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date "
                  "from HTTP.");
  }
  if (scope[2] != region_) {
    return reject(
        "InvalidSignatureException",
        "Credential should be scoped to a valid region, not '" + std::string(scope[2]) + "'.");
  }
  if (scope[3] != "bedrock") {
    return reject("InvalidSignatureException",
                  "Credential should be scoped to correct service: 'bedrock'.");
  }

  const auto names = split(signedHeaders, ';');
  for (std::string_view required : {"host", "x-amz-date"}) {
    if (std::find(names.begin(), names.end(), required) == names.end()) {
      return reject("InvalidSignatureException",
                    "Signed headers must include '" + std::string(required) + "'.");
    }
  }
  // A token that was sent must also be signed, otherwise it could be swapped without changing the
  // signature.
  if (token && std::find(names.begin(), names.end(), "x-amz-security-token") == names.end()) {
    return reject("InvalidSignatureException",
                  "Signed headers must include 'x-amz-security-token'.");
  }
  halvex::net::HttpHeaders toSign;
  for (const auto name : names) {
    // The lookup expects lower-case names, so a signed name such as "Host" finds no value and is
    // refused here.
    const auto values = headerValues(request, name);
    if (values.empty()) {
      return reject("InvalidSignatureException",
                    "Signed header '" + std::string(name) + "' is missing from the request.");
    }
    // A repeated header adds one entry per value, in the order received.
    for (const auto value : values) toSign.emplace_back(std::string(name), std::string(value));
  }

  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  // The target splits at the first '?': "/model/m/converse?x=1" gives that path and the query
  // "x=1", and without a '?' the query is empty. The hash is taken over the body as received, so a
  // changed body changes the expected signature.
  const auto canonical = sig::canonicalRequest(
      request.method, target.substr(0, question),
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1), toSign,
      sig::sha256Hex(request.body));
  // Compares the client's list with the one derived for the canonical request, so a list in
  // another order is reported as such and not as a signature mismatch.
  if (canonical.signedHeaders != signedHeaders) {
    return reject("InvalidSignatureException",
                  "SignedHeaders must be lower-case, sorted and without repeats.");
  }
  // Uses the client's own date and scope, which the checks above have already matched against the
  // clock, region and service.
  const std::string toSignText = sig::stringToSign(
      *amzDate, sig::credentialScope(scope[1], scope[2], scope[3]), canonical.text);
  const std::string expected = sig::signatureOf(
      sig::signingKey(key->secretAccessKey, scope[1], scope[2], scope[3]), toSignText);
  if (!sameSecret(expected, signature)) {
    // The string to sign holds no secret (only a hash of the canonical request,
    // whose security token must not be echoed), so it can help whoever debugs this.
    std::string shown = toSignText;
    // The string to sign spans several lines; joining them with '|' keeps this form of the message
    // on one line.
    std::replace(shown.begin(), shown.end(), '\n', '|');
    std::string message =
        "The request signature we calculated does not match the signature you "
        "provided. Check your AWS Secret Access Key and signing method.";
    // This form quotes both texts with their line breaks. The canonical text contains the signed
    // header values, so here a session token appears in the error message.
    if (quoteCanonicalRequest_) {
      message +=
          " Consult the service documentation for details.\n\nThe Canonical String for "
          "this request should have been\n'" +
          canonical.text + "'\n\nThe String-to-Sign should have been\n'" + toSignText + "'\n";
    } else {
      message += " The String-to-Sign should have been '" + shown + "'.";
    }
    return reject("InvalidSignatureException", message);
  }
  return std::nullopt;
}

}  // namespace velkora::testing

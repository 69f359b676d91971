#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentials.h"

namespace velkora::bedrock {

// AWS Signature Version 4 (AWS4-HMAC-SHA256) for services other than S3: the path
// is encoded a second time in the canonical request and the body's SHA-256 is signed.
// All functions are thread-safe and none logs a secret. signRequest() and
// cachedSigningKey() keep, per thread, the last few derived signing keys together
// with the secret, day, region and service each came from (wiped when replaced and
// when the thread ends); everything else keeps nothing.

// Percent-encodes every byte outside `A-Z a-z 0-9 - . _ ~` as `%XX` with upper-case
// hex; `/` is kept as is when `keepSlash`.
std::string uriEncode(std::string_view text, bool keepSlash = false);

// The canonical URI of a path exactly as it goes on the wire (already
// percent-encoded): dot segments removed, repeated slashes merged, then encoded once
// more keeping `/`. It never decodes first, so `%3A` becomes `%253A`. An empty path is "/".
std::string canonicalUri(std::string_view wirePath);

// The canonical query string of a raw query (without `?`): parameters decoded,
// re-encoded strictly and sorted by name, then value.
std::string canonicalQueryString(std::string_view rawQuery);

// Lower-case hex of SHA-256 over `data`.
std::string sha256Hex(std::string_view data);

// "YYYYMMDDTHHMMSSZ" in UTC. Throws std::invalid_argument for a time outside the
// years 0 to 9999.
std::string amzDate(std::chrono::system_clock::time_point time);

struct CanonicalRequest {
  std::string text;           // the canonical request, lines joined with '\n'
  std::string signedHeaders;  // e.g. "content-type;host;x-amz-date"
};

// The canonical request over `headersToSign` (any case, any order): names
// lower-cased, values trimmed with inner runs of blanks folded to one, sorted by
// name; values of repeated names are joined with ','. `payloadHash` is sha256Hex(body).
CanonicalRequest canonicalRequest(std::string_view method, std::string_view wirePath,
                                  std::string_view rawQuery,
                                  const halvex::net::HttpHeaders& headersToSign,
                                  std::string_view payloadHash);

// "YYYYMMDD/<region>/<service>/aws4_request".
std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service);

// "AWS4-HMAC-SHA256\n<amzDate>\n<scope>\n<sha256Hex(canonicalRequestText)>".
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText);

// The 32-byte derived signing key (raw bytes) for one day, region and service.
std::string signingKey(std::string_view secretAccessKey, std::string_view date,
                       std::string_view region, std::string_view service);

// signingKey() through this thread's cache: derived once per secret, day, region and
// service, then reused while all four stay the same (every one is compared in full).
std::string cachedSigningKey(std::string_view secretAccessKey, std::string_view date,
                             std::string_view region, std::string_view service);

// Lower-case hex of HMAC-SHA256(signingKey, stringToSign).
std::string signatureOf(std::string_view signingKey, std::string_view stringToSign);

// The parts of an absolute http(s) URL that signing needs, read by the same parser
// (halvex::net::HttpUrl) as the client that sends the request, so the signed host is
// the sent one. `host` is lower-cased and carries ":port" only when the port is not
// the scheme's default.
struct SigningUrl {
  std::string host;
  std::string path;   // as written in the URL; "/" when empty
  std::string query;  // without '?'
};
// Throws std::invalid_argument, saying why, for a URL HttpUrl::parse() refuses.
SigningUrl parseSigningUrl(std::string_view url);

// Signs `request` in place for `region` and `service` at time `now`. Any earlier
// X-Amz-Date, X-Amz-Security-Token and Authorization headers are replaced, so a
// retried request is simply signed again. Adds X-Amz-Date, X-Amz-Security-Token
// (only when the credentials carry a session token) and Authorization; signs host,
// content-type and every x-amz-* header. Without an explicit Host header, one is
// added from the URL (lower-cased, with a non-default port), so the host that is
// sent is exactly the host that was signed.
// Headers added afterwards are not covered. Throws std::invalid_argument for a URL
// parseSigningUrl() refuses or a time amzDate() refuses. The signing key comes from
// cachedSigningKey().
void signRequest(halvex::net::HttpRequest& request, const AwsCredentials& credentials,
                 std::string_view region, std::string_view service,
                 std::chrono::system_clock::time_point now);

}  // namespace velkora::bedrock

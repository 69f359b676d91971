#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/AwsCredentials.h"

namespace velkora::bedrock {

// AWS Signature Version 4 (AWS4-HMAC-SHA256) for services other than S3: the path
// is encoded a second time in the canonical request (CanonicalUri.h, CanonicalRequest.h)
// and the body's SHA-256 is signed. All functions are thread-safe and none logs a
// secret. signRequest() takes its signing keys from this thread's SigningKeyCache;
// everything else keeps nothing.

// "YYYYMMDD/<region>/<service>/aws4_request".
std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service);

// "AWS4-HMAC-SHA256\n<amzDate>\n<scope>\n<sha256Hex(canonicalRequestText)>".
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText);

// Lower-case hex of HMAC-SHA256(signingKey, stringToSign).
std::string signatureOf(std::string_view signingKey, std::string_view stringToSign);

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

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halvex/net/HttpClient.h"

namespace velkora::bedrock {

// The canonical request that a signature covers. Pure functions, thread-safe.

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

// One header to sign, viewed where it is stored.
struct HeaderView {
  std::string_view name;
  std::string_view value;
};

// canonicalRequest() into buffers the caller keeps: the text into `text` and the
// signed header list into `signedHeaders` (both cleared first, their capacity kept).
// `headers` is reordered.
void buildCanonicalRequest(std::string& text, std::string& signedHeaders, std::string_view method,
                           std::string_view wirePath, std::string_view rawQuery,
                           std::vector<HeaderView>& headers, std::string_view payloadHash);

}  // namespace velkora::bedrock

#pragma once

#include <string>
#include <string_view>

namespace velkora::bedrock {

// The URI parts of a signed request in the form signing takes them (services other than
// S3: the path is encoded a second time). Pure functions, thread-safe.

// Percent-encodes every byte outside `A-Z a-z 0-9 - . _ ~` as `%XX` with upper-case
// hex; `/` is kept as is when `keepSlash`.
std::string uriEncode(std::string_view text, bool keepSlash = false);
void appendUriEncoded(std::string& out, std::string_view text, bool keepSlash);

// The canonical URI of a path exactly as it goes on the wire (already
// percent-encoded): dot segments removed, repeated slashes merged, then encoded once
// more keeping `/`. It never decodes first, so `%3A` becomes `%253A`. An empty path is "/".
std::string canonicalUri(std::string_view wirePath);
void appendCanonicalUri(std::string& out, std::string_view wirePath);

// The canonical query string of a raw query (without `?`): parameters decoded,
// re-encoded strictly and sorted by name, then value.
std::string canonicalQueryString(std::string_view rawQuery);

}  // namespace velkora::bedrock

#pragma once

#include <string>
#include <string_view>

namespace velkora::bedrock {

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
// Thread-safe.
SigningUrl parseSigningUrl(std::string_view url);

}  // namespace velkora::bedrock

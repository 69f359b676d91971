#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::net {

// An http or https URL taken apart for sending a request over a connection of our
// own. parse() throws HttpError::invalidRequest for any other scheme, a URL
// without a host, a malformed port, or user information ("user:password@host"),
// which this client does not send.
struct HttpUrl {
  bool secure = false;  // https
  std::string host;     // to connect to: lower-case, an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string authority;  // for the Host header: host as written, ":port" unless the default
  std::string target;     // path and query ("/" when empty); the fragment is not sent
  std::string origin;     // "scheme://host:port", the key connections are kept under

  static HttpUrl parse(std::string_view url);
};

}  // namespace halvex::net

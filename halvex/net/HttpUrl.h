#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex::net {

// An http or https URL taken apart for sending a request over a connection of our
// own, and for signing one: what is sent and what is signed come from this one
// reading. parse() throws HttpError::invalidRequest, saying why without repeating
// the URL, for any other scheme, a URL without a host, a malformed port, user
// information ("user:password@host", which this client does not send), an IPv6
// address outside brackets, and a space, control character, DEL or byte outside
// ASCII anywhere in the URL (it would go onto the request line as it is).
struct HttpUrl {
  bool secure = false;  // https
  std::string host;     // to connect to: lower-case, an IPv6 address without brackets
  std::uint16_t port = 0;
  // For the Host header (and its signature): the host lower-case, in brackets when an
  // IPv6 address, then ":port" unless the port is the scheme's default.
  std::string authority;
  std::string target;  // path and query ("/" when empty); the fragment is not sent
  std::string origin;  // "scheme://host:port", the key connections are kept under

  static HttpUrl parse(std::string_view url);

  // The target's parts: the path ("/" at least) and the query without its '?'.
  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
  std::string_view query() const;
};

}  // namespace halvex::net

#include "halvex/net/HttpUrl.h"

#include <algorithm>
#include <charconv>

#include "halvex/core/AsciiCase.h"
#include "halvex/net/HttpClient.h"

namespace halvex::net {
namespace {

[[noreturn]] void refuse(const char* why) {
  throw HttpError(HttpError::Kind::invalidRequest, std::string("invalid request URL: ") + why);
}

// What may stand in a URL as it goes onto the request line: printable ASCII. A space
// would end the target early and let the rest pose as the protocol version.
bool printableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f;
  });
}

}  // namespace

// The view points into target, so it lasts only while target is unchanged. A target without '?'
// and one ending in a bare '?' both give an empty view.
std::string_view HttpUrl::query() const {
  const auto question = target.find('?');
  return question == std::string::npos ? std::string_view()
                                       : std::string_view(target).substr(question + 1);
}

HttpUrl HttpUrl::parse(std::string_view url) {
  if (url.empty()) refuse("it is empty");
  if (!printableAscii(url)) {
    refuse("it holds a space, a control character or a byte outside ASCII");
  }
  HttpUrl result;
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) refuse("it is not an absolute http or https URL");
  auto scheme = url.substr(0, schemeEnd);
  if (equalsIgnoringAsciiCase(scheme, "https")) {
    result.secure = true;
  } else if (!equalsIgnoringAsciiCase(scheme, "http")) {
    refuse("unsupported scheme");
  }
  auto rest = url.substr(schemeEnd + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  auto pathAndMore =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) refuse("credentials in a URL are not sent");

  std::string_view host = authority;
  std::string_view port;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) refuse("an IPv6 address without its closing bracket");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') refuse("malformed host");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits off the port, so "::1:8080" leaves "::1" as the host, whose remaining
    // colons get it refused below.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) refuse("no host");
  // "::1:8080" reads as an address or as a port after a shorter address: the brackets
  // are what tell them apart.
  if (!bracketed && host.find_first_of(":[]") != std::string_view::npos) {
    refuse("an IPv6 address must be written in brackets");
  }

  const std::uint16_t defaultPort = result.secure ? 443 : 80;
  result.port = defaultPort;
  // A colon with nothing after it, as in "host:", keeps the default port.
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so "80a" fails on the end check; a number too large
    // for unsigned fails by its error code, and 65536 by the range.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      refuse("malformed port");
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  result.host = asciiLowered(host);
  const std::string portText = std::to_string(result.port);
  if (bracketed) {
    result.authority.append("[").append(result.host).append("]");
  } else {
    result.authority = result.host;
  }
  if (result.port != defaultPort) result.authority.append(":").append(portText);

  auto fragment = pathAndMore.find('#');
  result.target = std::string(pathAndMore.substr(0, fragment));
  if (result.target.empty() || result.target.front() == '?') result.target.insert(0, 1, '/');
  result.origin.append(result.secure ? "https://" : "http://").append(result.authority);
  // authority leaves out the default port, so it is added here; any other port is already in it. A
  // URL that spells out its scheme's default port thus gets the same origin as one that does not.
  if (result.port == defaultPort) result.origin.append(":").append(portText);
  return result;
}

}  // namespace halvex::net

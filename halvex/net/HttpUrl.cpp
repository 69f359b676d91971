#include "halvex/net/HttpUrl.h"

#include <algorithm>
#include <charconv>

#include "halvex/net/HttpClient.h"
#include "halvex/net/HttpRequestCheck.h"

namespace halvex::net {
namespace {

[[noreturn]] void refuse(const char* what) {
  throw HttpError(HttpError::Kind::invalidRequest, what);
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

HttpUrl HttpUrl::parse(std::string_view url) {
  HttpUrl result;
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) refuse("invalid request URL");
  auto scheme = url.substr(0, schemeEnd);
  if (equalsIgnoreCase(scheme, "https")) {
    result.secure = true;
  } else if (!equalsIgnoreCase(scheme, "http")) {
    refuse("unsupported URL scheme");
  }
  auto rest = url.substr(schemeEnd + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  auto pathAndMore =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) refuse("credentials in a URL are not sent");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) refuse("invalid request URL");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') refuse("invalid request URL");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) refuse("URL without a host");

  const std::uint16_t defaultPort = result.secure ? 443 : 80;
  result.port = defaultPort;
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      refuse("invalid port in URL");
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  result.host = lowered(host);
  const std::string portText = std::to_string(result.port);
  if (authority.starts_with('[')) {
    result.authority.append("[").append(result.host).append("]");
  } else {
    result.authority = result.host;
  }
  if (result.port != defaultPort) result.authority.append(":").append(portText);

  auto fragment = pathAndMore.find('#');
  result.target = std::string(pathAndMore.substr(0, fragment));
  if (result.target.empty() || result.target.front() == '?') result.target.insert(0, 1, '/');
  result.origin.append(result.secure ? "https://" : "http://").append(result.authority);
  if (result.port == defaultPort) result.origin.append(":").append(portText);
  return result;
}

}  // namespace halvex::net

/*
 * Takes proxy credentials out of error texts and tells whether a proxy variable is set for a URL's
 * scheme. Both functions read the environment and keep nothing between calls. The text goes
 * through two passes: values known from the proxy variables become "***" wherever they stand, then
 * user information in front of a URL's host is cut out.
 */
#include "halvex/net/ProxyEnvironment.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace halvex::net {
namespace {

constexpr const char* kAllProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                              "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
constexpr std::string_view kHidden = "***";

void hideEach(std::string& text, std::string_view secret) {
  // An empty secret would be found at every position, and the loop would never end.
  if (secret.empty()) return;
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kHidden.size())) {
    text.replace(at, secret.size(), kHidden);
  }
}

}  // namespace

std::string withoutProxyCredentials(std::string text) {
  for (const char* name : kAllProxyVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string_view proxy(value);
    const auto at = proxy.rfind('@');
    if (at == std::string_view::npos) continue;
    const auto schemeEnd = proxy.find("://");
    const auto start = schemeEnd != std::string_view::npos && schemeEnd < at ? schemeEnd + 3 : 0;
    const std::string_view userInfo = proxy.substr(start, at - start);
    hideEach(text, userInfo);
    if (const auto colon = userInfo.find(':'); colon != std::string_view::npos) {
      hideEach(text, userInfo.substr(colon + 1));
    }
  }
  // Any other URL with user information in it.
  for (auto scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const auto start = scheme + 3;
    const auto end = text.find_first_of("/?#'\" <>", start);
    const auto at = text.rfind('@', end == std::string::npos ? text.npos : end - 1);
    // An '@' before start belongs to earlier text, not to this URL.
    if (at != std::string::npos && at >= start) text.replace(start, at + 1 - start, "");
  }
  return text;
}

bool proxyMayApply(const HttpUrl& url) {
  const auto secureNames = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  const auto plainNames = {"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : url.secure ? secureNames : plainNames) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace halvex::net

#include "halvex/net/ProxyEnvironment.h"

#include <cstdlib>
#include <initializer_list>

namespace halvex::net {

bool proxyMayApply(const HttpUrl& url) {
  const auto secureNames = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  const auto plainNames = {"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : url.secure ? secureNames : plainNames) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace halvex::net

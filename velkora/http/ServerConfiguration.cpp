/*
 * Turns the configured bind address into text, by address kind.
 */
#include "velkora/http/ServerConfiguration.h"

namespace velkora::http {

std::string ServerConfiguration::addressText() const {
  if (const auto* socket = std::get_if<UnixSocketAddress>(&address)) return "unix:" + socket->path;
  // HostAddress is the only alternative left after the unix return.
  const auto& host = std::get<HostAddress>(address);
  return host.hostname.value_or("0.0.0.0") + ":" + std::to_string(host.port.value_or(defaultPort));
}

}  // namespace velkora::http

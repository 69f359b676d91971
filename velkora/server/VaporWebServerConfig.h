#pragma once

#include "velkora/server/WebServerConfiguration.h"

namespace velkora {

// The settings of VaporWebServer. Value type.
struct VaporWebServerConfig final : WebServerConfiguration {
  VaporWebServerConfig() = default;
  explicit VaporWebServerConfig(int port) : port(port) {}

  // The TCP port to listen on (on 127.0.0.1); 0 picks a free port.
  int port = 8080;
};

}  // namespace velkora

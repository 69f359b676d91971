#pragma once

namespace velkora {

// The settings of an HTTP server; each kind of server reads its own subtype.
class WebServerConfiguration {
 public:
  virtual ~WebServerConfiguration() = default;
};

}  // namespace velkora

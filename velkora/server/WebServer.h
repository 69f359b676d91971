#pragma once

#include <boost/asio/awaitable.hpp>

namespace velkora {

// The gateway's HTTP service. Implementations are made from a router, a configuration and
// an optional log manager.
class WebServer {
 public:
  virtual ~WebServer() = default;

  // Serves until stopped; completes only then, or fails.
  virtual boost::asio::awaitable<void> start() = 0;
  // Stops serving, if serving.
  virtual boost::asio::awaitable<void> stop() = 0;
};

}  // namespace velkora

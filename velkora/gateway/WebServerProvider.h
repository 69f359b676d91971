#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "velkora/gateway/Router.h"
#include "velkora/gateway/WebServer.h"

namespace velkora {

// A module that makes the HTTP server over a router.
class WebServerProvider {
 public:
  virtual ~WebServerProvider() = default;
  virtual boost::asio::awaitable<std::shared_ptr<WebServer>> makeServer(
      std::shared_ptr<Router> router) = 0;
};

}  // namespace velkora

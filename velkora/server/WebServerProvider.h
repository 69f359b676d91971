#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "velkora/http/EventLoopGroup.h"
#include "velkora/server/Router.h"
#include "velkora/server/WebServer.h"

namespace velkora {

// A module that makes the HTTP server over a router, serving on `group` (which must
// outlive the server).
class WebServerProvider {
 public:
  virtual ~WebServerProvider() = default;
  virtual boost::asio::awaitable<std::shared_ptr<WebServer>> makeServer(
      std::shared_ptr<Router> router, http::EventLoopGroup& group) = 0;
};

}  // namespace velkora

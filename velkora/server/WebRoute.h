#pragma once

namespace velkora {

// A route of the gateway's HTTP service: one method and path with its handler. Routers
// hold routes as shared WebRoute objects; what a route can do is in its subtypes.
class WebRoute {
 public:
  virtual ~WebRoute() = default;
};

}  // namespace velkora

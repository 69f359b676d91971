#pragma once

#include <string>
#include <vector>

#include "velkora/http/Application.h"
#include "velkora/server/WebRoute.h"

namespace velkora {

// A route that registers itself on the server framework's application object.
// Routes are immutable once made; both operations may be called from any thread.
class VaporRoute : public WebRoute {
 public:
  // The path pieces, in order, e.g. {"v1", "models"}.
  virtual const std::vector<std::string>& path() const = 0;
  // Registers the route on `application`, which must not be serving yet. The application
  // keeps a share of the route's handler; the route keeps nothing of the application.
  virtual void registerOn(http::Application& application) const = 0;
};

}  // namespace velkora

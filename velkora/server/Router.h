#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velkora/server/WebRoute.h"

namespace velkora {

// A named, ordered collection of routes.
class Router {
 public:
  virtual ~Router() = default;

  virtual const std::string& name() const = 0;
  // The routes held, in the order they were added.
  virtual std::vector<std::shared_ptr<WebRoute>> routes() const = 0;
  // Appends one route.
  virtual void add(std::shared_ptr<WebRoute> route) = 0;
};

}  // namespace velkora

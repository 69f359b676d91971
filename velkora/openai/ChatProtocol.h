#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velkora/server/WebRoute.h"

namespace velkora {

// A named chat protocol and the routes that serve it.
class ChatProtocol {
 public:
  virtual ~ChatProtocol() = default;
  // The protocol's name; a router built for it takes this name.
  virtual std::string name() const = 0;
  // The protocol's routes, in registration order, built afresh on each call.
  virtual std::vector<std::shared_ptr<WebRoute>> routes() = 0;
};

}  // namespace velkora

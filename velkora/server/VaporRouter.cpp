/*
 * Keeps routes in the order they were added behind one mutex; readers get a copied list, so they
 * iterate without the lock.
 */
#include "velkora/server/VaporRouter.h"

namespace velkora {

VaporRouter::VaporRouter(std::string name) : name_(std::move(name)) {}

std::vector<std::shared_ptr<WebRoute>> VaporRouter::routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

void VaporRouter::add(std::shared_ptr<WebRoute> route) {
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(route));
}

}  // namespace velkora

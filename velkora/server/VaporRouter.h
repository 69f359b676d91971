#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velkora/server/Router.h"

namespace velkora {

// The gateway's router. The same route may be added more than once and is then held
// (and registered) that many times. Thread-safe.
class VaporRouter final : public Router {
 public:
  explicit VaporRouter(std::string name);

  const std::string& name() const override { return name_; }
  std::vector<std::shared_ptr<WebRoute>> routes() const override;
  void add(std::shared_ptr<WebRoute> route) override;

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<WebRoute>> routes_;
};

}  // namespace velkora

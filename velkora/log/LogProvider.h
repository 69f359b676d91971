#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "velkora/log/LogManager.h"

namespace velkora {

// A module that keeps the shared log store. Before it is given one it logs nothing.
class LogProvider {
 public:
  virtual ~LogProvider() = default;

  virtual std::shared_ptr<LogManager> logManager() const = 0;
  virtual boost::asio::awaitable<void> setLogManager(std::shared_ptr<LogManager> manager) = 0;
};

// The log manager `provider` holds now; none when the provider or its manager is gone.
// For a part the provider owns, which must not keep its owner alive.
inline std::shared_ptr<LogManager> currentLogManager(const std::weak_ptr<LogProvider>& provider) {
  auto held = provider.lock();
  return held ? held->logManager() : nullptr;
}

}  // namespace velkora

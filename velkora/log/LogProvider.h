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

}  // namespace velkora

#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velkora/http/ErrorResponse.h"
#include "velkora/http/Logger.h"
#include "velkora/http/RouteTable.h"
#include "velkora/http/ServerConfiguration.h"

namespace velkora::http {

class Connection;

// What every connection of one serving application shares: the frozen settings and
// routes, and the registry of live connections that a shutdown winds down.
// Settings are immutable once serving starts; the registry is guarded by its mutex, and
// its methods may be called from any thread. The registry holds connections weakly: a
// connection lives as long as its own work does.
struct ServerContext {
  using ErrorMapper = std::function<std::optional<ErrorResponse>(std::exception_ptr)>;
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  ServerContext(boost::asio::any_io_executor executor) : drained(executor, 1) {}

  RouteTable routes;
  std::size_t maxBodySize = 0;
  ServerConfiguration configuration;
  unsigned short port = 0;
  ErrorMapper errorMapper;
  Logger logger;

  // The mapper's answer, else the defaults; logs failures answered with 5xx.
  ErrorResponse errorFor(std::exception_ptr error) const;

  // False (and the connection is not kept) once a shutdown has begun.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(Connection* connection);
  // The three steps of a shutdown (see Connection); each marks the registry closing, and
  // `drained` is closed once no connection is left.
  void drainAll();
  void endStreams();
  void closeAll();

  Signal drained;
  // Set by endStreams(): a stream that begins later is asked to end at once.
  std::atomic<bool> streamsEnding{false};

 private:
  std::vector<std::shared_ptr<Connection>> beginClosing();

  std::mutex mutex_;
  bool closing_ = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
};

}  // namespace velkora::http

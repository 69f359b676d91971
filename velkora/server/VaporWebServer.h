#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velkora/http/Application.h"
#include "velkora/log/LogManager.h"
#include "velkora/server/Router.h"
#include "velkora/server/StreamRegistry.h"
#include "velkora/server/VaporWebServerConfig.h"
#include "velkora/server/WebServer.h"
#include "velkora/server/WebServerConfiguration.h"

namespace velkora {

// The gateway's HTTP service on the server framework. Each start makes a fresh
// application (environment from the process arguments, see http::CommandLine), sets the
// 10 MiB body limit, the port and the error statuses its owner chose (see the constructor),
// registers the router's routes, binds 127.0.0.1 and serves until stopped. Log entries (source
// "WebServer") go to the log manager, if any: "WebServer started: <host>:<port>" once the port is
// bound, "WebServer failed to start: <reason>" (error) when it cannot be, "WebServer stopped" after
// a stop.
//
// Sequencing: start, stop and restart may be called from any thread and overlap; they
// are put in order so that an application is shut down once and two never serve at the
// same time. A start while an application is present stops that one first (its start()
// then completes). Of overlapping restarts, the last configuration given wins.
//
// The server must outlive every operation it started (start() stays suspended for the
// whole serving time); the router and log manager are shared.
class VaporWebServer final : public WebServer {
 public:
  static constexpr int defaultPort = 8080;
  static constexpr std::string_view requestBodyLimit = "10mb";
  static constexpr std::string_view logSource = "WebServer";

  // Serves on `group`, which must outlive the server and every application it made.
  // `configuration` may be null or of another kind (then port 8080 is used);
  // `logManager` may be null (then nothing is logged); `streams`, when given, holds the
  // streamed answers of the router's routes, which a stop ends once the connections are
  // wound down (those whose client left included) and waits for, at most the shutdown's
  // last-words time. `errorMapper`, when given, chooses the answer to every failure a
  // handler throws (the framework's defaults for those it declines, or all when none is
  // given); it is called on the server's threads, concurrently. Starts nothing.
  VaporWebServer(std::shared_ptr<Router> router,
                 std::shared_ptr<const WebServerConfiguration> configuration,
                 std::shared_ptr<LogManager> logManager, http::EventLoopGroup& group,
                 std::shared_ptr<StreamRegistry> streams = nullptr,
                 http::Application::ErrorMapper errorMapper = nullptr);
  // Asks a running application to stop without waiting for it.
  ~VaporWebServer() override;

  // Fails with the framework's error (environment, bind: std::runtime_error, port out of
  // range: std::invalid_argument) or the "VaporWebServer"/600 DomainError.
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> stop() override;
  // Lets every VaporRoute of the router register itself on the current application; other
  // routes are skipped. Throws DomainError("VaporWebServer", 600) without an application.
  void registerRoutes();
  // A given configuration replaces `conf` (none when not a VaporWebServerConfig) at once,
  // when restart() is called; null keeps it. The awaitable then stops, pauses 100 ms and
  // starts; it completes when the new server stops.
  boost::asio::awaitable<void> restart(std::shared_ptr<const WebServerConfiguration> configuration);

  const std::shared_ptr<Router>& router() const { return router_; }
  std::optional<VaporWebServerConfig> conf() const;
  // The application object, present from a start until a stop.
  std::shared_ptr<http::Application> vaporApp() const;
  // The port actually bound by the serving application, if any.
  std::optional<unsigned short> boundPort() const;

 private:
  using Sequence = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  class SequenceGuard;

  boost::asio::awaitable<SequenceGuard> enterSequence();
  boost::asio::awaitable<void> stopInSequence();
  boost::asio::awaitable<void> restartWithCurrentConfiguration();
  void log(const std::string& message, LogLevel level) const;

  const std::shared_ptr<Router> router_;
  const std::shared_ptr<LogManager> logManager_;
  http::EventLoopGroup& group_;
  const std::shared_ptr<StreamRegistry> streams_;
  const http::Application::ErrorMapper errorMapper_;
  const std::shared_ptr<Sequence> sequence_;

  mutable std::mutex mutex_;
  std::shared_ptr<http::Application> vaporApp_;
  std::optional<VaporWebServerConfig> conf_;
};

}  // namespace velkora

#include "velkora/server/VaporWebServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <variant>

#include "halvex/core/DomainError.h"
#include "halvex/core/Uuid.h"
#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/server/VaporRoute.h"

namespace velkora {

namespace asio = boost::asio;

// Holds the one place in the sequence; leaving it lets the next waiter in.
class VaporWebServer::SequenceGuard {
 public:
  explicit SequenceGuard(std::shared_ptr<Sequence> sequence) : sequence_(std::move(sequence)) {}
  SequenceGuard(SequenceGuard&& other) noexcept : sequence_(std::move(other.sequence_)) {}
  SequenceGuard& operator=(SequenceGuard&&) = delete;
  ~SequenceGuard() {
    if (sequence_) sequence_->try_receive([](boost::system::error_code) {});
  }

 private:
  std::shared_ptr<Sequence> sequence_;
};

namespace {

std::optional<VaporWebServerConfig> asVaporConfig(const WebServerConfiguration* configuration) {
  if (const auto* vapor = dynamic_cast<const VaporWebServerConfig*>(configuration)) return *vapor;
  return std::nullopt;
}

}  // namespace

VaporWebServer::VaporWebServer(std::shared_ptr<Router> router,
                               std::shared_ptr<const WebServerConfiguration> configuration,
                               std::shared_ptr<LogManager> logManager, http::EventLoopGroup& group,
                               std::shared_ptr<StreamRegistry> streams,
                               http::Application::ErrorMapper errorMapper)
    : router_(std::move(router)),
      logManager_(std::move(logManager)),
      group_(group),
      streams_(std::move(streams)),
      errorMapper_(std::move(errorMapper)),
      sequence_(std::make_shared<Sequence>(group.executor(), 1)),
      conf_(asVaporConfig(configuration.get())) {}

VaporWebServer::~VaporWebServer() {
  std::lock_guard lock(mutex_);
  if (vaporApp_) vaporApp_->requestStop();
}

std::optional<VaporWebServerConfig> VaporWebServer::conf() const {
  std::lock_guard lock(mutex_);
  return conf_;
}

std::shared_ptr<http::Application> VaporWebServer::vaporApp() const {
  std::lock_guard lock(mutex_);
  return vaporApp_;
}

std::optional<unsigned short> VaporWebServer::boundPort() const {
  auto app = vaporApp();
  if (!app || !app->isServing()) return std::nullopt;
  auto endpoint = app->localEndpoint();
  if (!endpoint) return std::nullopt;
  return endpoint->port();
}

void VaporWebServer::log(const std::string& message, LogLevel level) const {
  if (logManager_) logManager_->log(message, std::string(logSource), level, halvex::Uuid::random());
}

asio::awaitable<VaporWebServer::SequenceGuard> VaporWebServer::enterSequence() {
  co_await sequence_->async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return SequenceGuard(sequence_);
}

asio::awaitable<void> VaporWebServer::start() {
  std::shared_ptr<http::Application> app;
  {
    SequenceGuard guard = co_await enterSequence();
    // Made before the running one is stopped: a failure here changes nothing.
    app = http::Application::create(http::CommandLine::arguments(), group_);
    co_await stopInSequence();

    std::optional<VaporWebServerConfig> conf;
    {
      std::lock_guard lock(mutex_);
      vaporApp_ = app;
      conf = conf_;
    }
    app->setDefaultMaxBodySize(requestBodyLimit);
    // Handlers throw their failures unchanged; the owner decides their statuses.
    if (errorMapper_) app->setErrorMapper(errorMapper_);
    const int port = conf ? conf->port : defaultPort;
    auto& configuration = app->serverConfiguration();
    if (auto* host = std::get_if<http::HostAddress>(&configuration.address))
      host->port = port;
    else
      configuration.address = http::HostAddress{"127.0.0.1", port};
    // Tuning (and fast tests) from the environment; see --help.
    if (auto time = http::millisecondsFromEnvironment("VELKORA_WRITE_TIMEOUT_MS"))
      configuration.writeTimeout = *time;
    if (auto time = http::millisecondsFromEnvironment("VELKORA_SHUTDOWN_GRACE_MS"))
      configuration.shutdownGrace = *time;
    registerRoutes();

    // Announced only once the port is bound, so the log never shows a start that did not
    // happen; with port 0 it shows the port actually chosen.
    try {
      app->startServing();
    } catch (const std::exception& error) {
      log(std::string("WebServer failed to start: ") + error.what(), LogLevel::error);
      throw;
    }
    const auto& host = std::get<http::HostAddress>(configuration.address);
    log("WebServer started: " + host.hostname.value_or("0.0.0.0") + ":" +
            std::to_string(app->localEndpoint()->port()),
        LogLevel::info);
  }
  co_await app->waitUntilStopped();
}

asio::awaitable<void> VaporWebServer::stop() {
  SequenceGuard guard = co_await enterSequence();
  co_await stopInSequence();
}

asio::awaitable<void> VaporWebServer::stopInSequence() {
  std::shared_ptr<http::Application> app = vaporApp();
  if (!app) co_return;
  app->requestStop();
  co_await app->asyncShutdown();
  // Turns whose client left are no connection's any more: they are ended here, or they
  // would keep Bedrock requests and the event loop busy after the server stopped.
  if (streams_) {
    streams_->cancelAll();
    const http::Application& served = *app;
    if (!co_await streams_->awaitEmpty(served.serverConfiguration().shutdownLastWords))
      log("WebServer stopped while streamed answers were still ending", LogLevel::warning);
  }
  {
    std::lock_guard lock(mutex_);
    if (vaporApp_ == app) vaporApp_.reset();
  }
  log("WebServer stopped", LogLevel::info);
}

void VaporWebServer::registerRoutes() {
  auto app = vaporApp();
  if (!app)
    throw halvex::DomainError("VaporWebServer", 600,
                              "Vapor app is not ready yet. Try again later.");
  for (const auto& route : router_->routes())
    if (const auto* vaporRoute = dynamic_cast<const VaporRoute*>(route.get()))
      vaporRoute->registerOn(*app);
}

// Not a coroutine itself: the configuration is replaced when restart() is called, so of
// two restarts called one after the other the later one's configuration wins, whichever
// of their awaitables runs first.
asio::awaitable<void> VaporWebServer::restart(
    std::shared_ptr<const WebServerConfiguration> configuration) {
  if (configuration) {
    std::lock_guard lock(mutex_);
    conf_ = asVaporConfig(configuration.get());
  }
  return restartWithCurrentConfiguration();
}

asio::awaitable<void> VaporWebServer::restartWithCurrentConfiguration() {
  co_await stop();
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await pause.async_wait(asio::use_awaitable);
  co_await start();
}

}  // namespace velkora

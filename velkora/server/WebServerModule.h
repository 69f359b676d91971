#pragma once

#include <memory>
#include <mutex>

#include "halvex/core/HXModule.h"
#include "halvex/core/HXModuleConfiguration.h"
#include "velkora/log/LogProvider.h"
#include "velkora/server/ConfigProvider.h"
#include "velkora/server/VaporWebServer.h"
#include "velkora/server/WebServerProvider.h"

namespace velkora {

// The module that owns the gateway's HTTP server and its one setting, "port"
// (saved under "WebServerModule"; 8080 when missing or not an integer).
// Thread-safe; create it with std::make_shared.
class WebServerModule final : public halvex::HXModule,
                              public WebServerProvider,
                              public LogProvider,
                              public ConfigProvider {
 public:
  static constexpr int defaultPort = 8080;

  // The server it makes ends the streamed answers of `streams` (none when null) when it
  // stops, and answers its handlers' failures as `errorMapper` chooses (the server
  // framework's defaults when null); see VaporWebServer.
  explicit WebServerModule(std::shared_ptr<StreamRegistry> streams = nullptr,
                           http::Application::ErrorMapper errorMapper = nullptr)
      : streams_(std::move(streams)), errorMapper_(std::move(errorMapper)) {}

  // Reads the saved settings; on a first run stores and saves "port" 8080.
  boost::asio::awaitable<void> onModuleLoad() override;

  // The first call makes the server over `router` on `group` (not started); later
  // calls return that same server.
  boost::asio::awaitable<std::shared_ptr<WebServer>> makeServer(
      std::shared_ptr<Router> router, http::EventLoopGroup& group) override;
  // Restarts the server on the port saved now; nothing when no server was made.
  // Completes when the restarted server stops; its failures pass through.
  boost::asio::awaitable<void> restart();

  std::shared_ptr<LogManager> logManager() const override;
  boost::asio::awaitable<void> setLogManager(std::shared_ptr<LogManager> manager) override;

  // Its settings panel shows the port and restarts the server on a new one.
  std::string_view configViewName() const override { return "WebServerConfigView"; }

  std::shared_ptr<VaporWebServer> theWebServer() const;
  std::shared_ptr<halvex::HXModuleConfiguration> configuration() const;

 private:
  int port() const;

  const std::shared_ptr<StreamRegistry> streams_;
  const http::Application::ErrorMapper errorMapper_;
  mutable std::mutex mutex_;
  std::shared_ptr<VaporWebServer> theWebServer_;
  std::shared_ptr<halvex::HXModuleConfiguration> configuration_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace velkora

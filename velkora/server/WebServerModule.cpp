/*
 * Loads the saved port, makes one server with it and restarts that server on request. Loading
 * fills configuration_, from which port() takes the number that makeServer() and restart() pass
 * on. mutex_ guards the settings, the server and the log manager, so load the settings and set the
 * log manager before makeServer().
 */
#include "velkora/server/WebServerModule.h"

#include <iostream>

#include "halvex/core/UserDefaults.h"
#include "halvex/core/Uuid.h"
#include "velkora/server/VaporWebServerConfig.h"

namespace velkora {

boost::asio::awaitable<void> WebServerModule::onModuleLoad() {
  auto saved = co_await loadModulePreferences();
  if (saved.empty()) {
    saved = {{"port", defaultPort}};
    {
      std::lock_guard lock(mutex_);
      // Stored from a copy before the save, which moves `saved` away and may fail.
      configuration_ = std::make_shared<halvex::HXModuleConfiguration>(saved);
    }
    std::optional<std::string> failure;
    try {
      co_await saveModulePreferences(std::move(saved));
    } catch (const halvex::UserDefaultsError& error) {
      failure = error.what();
    }
    // The server still starts on the default port; only its saving failed.
    if (failure) {
      std::cout << "Error: " << *failure << std::endl;
      if (auto log = logManager()) {
        log->log("Error: " + *failure, "WebServer", LogLevel::error, halvex::Uuid::random());
      }
    }
    co_return;
  }
  std::lock_guard lock(mutex_);
  configuration_ = std::make_shared<halvex::HXModuleConfiguration>(std::move(saved));
}

int WebServerModule::port() const {
  auto settings = configuration();
  if (!settings) return defaultPort;
  auto entry = settings->entry("port");
  if (!entry) return defaultPort;
  auto port = entry->asInteger();
  // Out-of-range values are passed on unchanged for the server to refuse.
  if (!port || *port < INT32_MIN || *port > INT32_MAX) return defaultPort;
  // The cast cannot overflow: 70000 arrives here unchanged, while 3000000000 has already become
  // 8080.
  return static_cast<int>(*port);
}

boost::asio::awaitable<std::shared_ptr<WebServer>> WebServerModule::makeServer(
    std::shared_ptr<Router> router, http::EventLoopGroup& group) {
  // Read before locking: port() takes mutex_ itself through configuration(), and locking it twice
  // would deadlock.
  int chosenPort = port();
  std::lock_guard lock(mutex_);
  if (!theWebServer_) {
    theWebServer_ = std::make_shared<VaporWebServer>(
        std::move(router), std::make_shared<VaporWebServerConfig>(chosenPort), logManager_, group,
        streams_, errorMapper_);
  }
  co_return theWebServer_;
}

boost::asio::awaitable<void> WebServerModule::restart() {
  // This shared copy keeps the server alive for the whole wait, without holding mutex_.
  auto server = theWebServer();
  if (!server) co_return;
  co_await server->restart(std::make_shared<VaporWebServerConfig>(port()));
}

std::shared_ptr<LogManager> WebServerModule::logManager() const {
  std::lock_guard lock(mutex_);
  return logManager_;
}

boost::asio::awaitable<void> WebServerModule::setLogManager(std::shared_ptr<LogManager> manager) {
  std::lock_guard lock(mutex_);
  // Runs only once awaited; a server already made keeps the manager it was given.
  logManager_ = std::move(manager);
  co_return;
}

std::shared_ptr<VaporWebServer> WebServerModule::theWebServer() const {
  std::lock_guard lock(mutex_);
  return theWebServer_;
}

std::shared_ptr<halvex::HXModuleConfiguration> WebServerModule::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

}  // namespace velkora

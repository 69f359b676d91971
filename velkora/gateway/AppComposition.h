#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "halvex/core/HXModuleManager.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/provider/LLMModelProvider.h"
#include "velkora/server/Router.h"
#include "velkora/server/WebServer.h"

namespace velkora {

// Wires the loaded modules together by the interfaces they offer: the first model
// provider, the first chat-protocol provider and the first web-server provider.
// Keeps nothing but the registry and the event-loop group the server is to serve on
// (which must outlive the server); every call builds afresh.
//
// Failures (halvex::DomainError):
//   no LLMModelProvider        "Velkora" 101 "LLMModelProvider not found"
//   no ChatProtocolProvider    "Velkora" 101 "Couldn't create webserver"
//   no WebServerProvider       "Couldn't create webserver" 0, no description
class AppComposition {
 public:
  AppComposition(std::shared_ptr<halvex::HXModuleManager> moduleManager,
                 http::EventLoopGroup& serverLoops)
      : moduleManager_(std::move(moduleManager)), serverLoops_(serverLoops) {}

  boost::asio::awaitable<std::shared_ptr<LLMModelProvider>> findModelProvider();
  // A router named after the chat protocol, holding the protocol's routes in order.
  boost::asio::awaitable<std::shared_ptr<Router>> makeRouter();
  // The server over a fresh router; not started.
  boost::asio::awaitable<std::shared_ptr<WebServer>> makeWebServer();

  const std::shared_ptr<halvex::HXModuleManager>& moduleManager() const { return moduleManager_; }

 private:
  std::shared_ptr<halvex::HXModuleManager> moduleManager_;
  http::EventLoopGroup& serverLoops_;
};

}  // namespace velkora

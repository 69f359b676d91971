#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "halvex/core/HXModuleManager.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/log/LogManager.h"
#include "velkora/server/WebServer.h"

namespace velkora {

// The start-up shared by the desktop application and the headless program, one step
// after the other: registers WebServerModule, OpenAIRouteModule and AWSBedrockModule
// (only into an empty registry, so a retry registers nothing again), hands `logManager`
// to every log provider, loads every module in registration order, logs "All modules
// loaded" (source "App"), and composes the server (not started).
//
// The server serves on `serverLoops`, and Bedrock calls run on its threads; the group
// belongs to the program and must outlive the server and the modules.
//
// Fails only with the composition's errors (see AppComposition); everything before it
// has happened by then. Run it on the event loop; it must not overlap another run over
// the same registry.
boost::asio::awaitable<std::shared_ptr<WebServer>> loadGatewayModules(
    std::shared_ptr<halvex::HXModuleManager> moduleManager, std::shared_ptr<LogManager> logManager,
    http::EventLoopGroup& serverLoops);

}  // namespace velkora

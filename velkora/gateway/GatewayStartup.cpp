/*
 * Brings the gateway up in a fixed order: register the modules, hand out the log manager, load,
 * then build the server through AppComposition. One StreamRegistry is shared by the web server
 * module and the route module.
 */
#include "velkora/gateway/GatewayStartup.h"

#include "halvex/core/Uuid.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/gateway/AppComposition.h"
#include "velkora/log/LogProvider.h"
#include "velkora/openai/GatewayErrorResponse.h"
#include "velkora/openai/OpenAIRouteModule.h"
#include "velkora/server/StreamRegistry.h"
#include "velkora/server/WebServerModule.h"

namespace velkora {

boost::asio::awaitable<std::shared_ptr<WebServer>> loadGatewayModules(
    std::shared_ptr<halvex::HXModuleManager> moduleManager, std::shared_ptr<LogManager> logManager,
    http::EventLoopGroup& serverLoops) {
  // On a retry the registry is already filled, so this block is skipped, but the steps below run
  // again for every module.
  if (moduleManager->modules().empty()) {
    // The server ends the protocol's streamed answers when it stops.
    auto streams = std::make_shared<StreamRegistry>();
    moduleManager->addModule(std::make_shared<WebServerModule>(streams, gatewayErrorResponse));
    moduleManager->addModule(std::make_shared<OpenAIRouteModule>(streams));
    AWSBedrockModule::Dependencies bedrock;
    bedrock.executors = serverLoops.executors();
    moduleManager->addModule(std::make_shared<AWSBedrockModule>(std::move(bedrock)));
  }
  // The log manager is handed out before the first onModuleLoad, so a provider that logs while
  // loading already has it.
  for (const auto& provider : moduleManager->findModulesConforms<LogProvider>()) {
    co_await provider->setLogManager(logManager);
  }
  for (const auto& module : moduleManager->modules()) co_await module->onModuleLoad();
  logManager->log("All modules loaded", "App", LogLevel::info, halvex::Uuid::random());
  co_return co_await AppComposition(moduleManager, serverLoops).makeWebServer();
}

}  // namespace velkora

#include "velkora/gateway/GatewayStartup.h"

#include "halvex/core/Uuid.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/gateway/AppComposition.h"
#include "velkora/gateway/LogProvider.h"
#include "velkora/gateway/OpenAIRouteModule.h"
#include "velkora/gateway/WebServerModule.h"

namespace velkora {

boost::asio::awaitable<std::shared_ptr<WebServer>> loadGatewayModules(
    std::shared_ptr<halvex::HXModuleManager> moduleManager,
    std::shared_ptr<LogManager> logManager) {
  if (moduleManager->modules().empty()) {
    moduleManager->addModule(std::make_shared<WebServerModule>());
    moduleManager->addModule(std::make_shared<OpenAIRouteModule>());
    moduleManager->addModule(std::make_shared<AWSBedrockModule>());
  }
  for (const auto& provider : moduleManager->findModulesConforms<LogProvider>()) {
    co_await provider->setLogManager(logManager);
  }
  for (const auto& module : moduleManager->modules()) co_await module->onModuleLoad();
  logManager->log("All modules loaded", "App", LogLevel::info, halvex::Uuid::random());
  co_return co_await AppComposition(moduleManager).makeWebServer();
}

}  // namespace velkora

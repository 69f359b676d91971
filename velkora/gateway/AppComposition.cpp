/*
 * Assembles a web server from the loaded modules by asking the registry for each interface and
 * using the first match. makeWebServer() awaits makeRouter(), which awaits findModelProvider(), so
 * missing modules surface in a fixed order: chat protocol, model provider, web server.
 */
#include "velkora/gateway/AppComposition.h"

#include "halvex/core/DomainError.h"
#include "velkora/openai/ChatProtocolProvider.h"
#include "velkora/server/VaporRouter.h"
#include "velkora/server/WebServerProvider.h"

namespace velkora {

boost::asio::awaitable<std::shared_ptr<LLMModelProvider>> AppComposition::findModelProvider() {
  auto providers = moduleManager_->findModulesConforms<LLMModelProvider>();
  if (providers.empty()) throw halvex::DomainError("Velkora", 101, "LLMModelProvider not found");
  co_return providers.front();
}

boost::asio::awaitable<std::shared_ptr<Router>> AppComposition::makeRouter() {
  auto chatProviders = moduleManager_->findModulesConforms<ChatProtocolProvider>();
  if (chatProviders.empty()) throw halvex::DomainError("Velkora", 101, "Couldn't create webserver");
  // Looked up only once a chat protocol provider is known to exist, so when both are missing the
  // error is "Couldn't create webserver", not "LLMModelProvider not found".
  auto modelProvider = co_await findModelProvider();
  auto protocol = co_await chatProviders.front()->getChatProtocol(modelProvider);
  auto router = std::make_shared<VaporRouter>(protocol->name());
  for (auto& route : protocol->routes()) router->add(std::move(route));
  co_return router;
}

boost::asio::awaitable<std::shared_ptr<WebServer>> AppComposition::makeWebServer() {
  auto router = co_await makeRouter();
  auto serverProviders = moduleManager_->findModulesConforms<WebServerProvider>();
  if (serverProviders.empty()) throw halvex::DomainError("Couldn't create webserver", 0);
  co_return co_await serverProviders.front()->makeServer(std::move(router), serverLoops_);
}

}  // namespace velkora

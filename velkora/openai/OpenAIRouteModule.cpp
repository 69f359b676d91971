/*
 * Builds one protocol on demand and guards it and the log manager with one mutex, held across no
 * suspension.
 */
#include "velkora/openai/OpenAIRouteModule.h"

#include "velkora/openai/OpenAIProtocol.h"

namespace velkora {

boost::asio::awaitable<std::shared_ptr<ChatProtocol>> OpenAIRouteModule::getChatProtocol(
    std::shared_ptr<LLMModelProvider> llmProvider) {
  std::lock_guard lock(mutex_);
  if (!openAIProtoocl_) {
    // Creation stays under the lock so that concurrent first calls cannot build two protocols;
    // weak_from_this() avoids an ownership cycle with the protocol kept here.
    openAIProtoocl_ =
        std::make_shared<OpenAIProtocol>(std::move(llmProvider), weak_from_this(), streams_);
  }
  co_return openAIProtoocl_;
}

std::shared_ptr<LogManager> OpenAIRouteModule::logManager() const {
  std::lock_guard lock(mutex_);
  return logManager_;
}

boost::asio::awaitable<void> OpenAIRouteModule::setLogManager(std::shared_ptr<LogManager> manager) {
  std::lock_guard lock(mutex_);
  logManager_ = std::move(manager);
  co_return;
}

std::shared_ptr<OpenAIProtocol> OpenAIRouteModule::openAIProtoocl() const {
  std::lock_guard lock(mutex_);
  return openAIProtoocl_;
}

}  // namespace velkora

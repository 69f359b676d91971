#pragma once

#include <memory>
#include <mutex>

#include "halvex/core/HXModule.h"
#include "velkora/log/LogProvider.h"
#include "velkora/openai/ChatProtocolProvider.h"
#include "velkora/server/StreamRegistry.h"

namespace velkora {

class OpenAIProtocol;

// The module that makes the OpenAI protocol and keeps the log manager it writes to.
// It has no settings. Create it with std::make_shared (the protocol refers back to it).
// Thread-safe.
class OpenAIRouteModule final : public halvex::HXModule,
                                public ChatProtocolProvider,
                                public LogProvider,
                                public std::enable_shared_from_this<OpenAIRouteModule> {
 public:
  // The protocol registers its streamed answers in `streams` (a fresh registry when
  // null), where the server that serves it ends them when it stops.
  explicit OpenAIRouteModule(std::shared_ptr<StreamRegistry> streams = nullptr)
      : streams_(std::move(streams)) {}

  // The first call makes the protocol over `llmProvider`; every later call returns
  // that same protocol, whatever provider it is given.
  boost::asio::awaitable<std::shared_ptr<ChatProtocol>> getChatProtocol(
      std::shared_ptr<LLMModelProvider> llmProvider) override;

  std::shared_ptr<LogManager> logManager() const override;
  boost::asio::awaitable<void> setLogManager(std::shared_ptr<LogManager> manager) override;

  std::shared_ptr<OpenAIProtocol> openAIProtoocl() const;

 private:
  const std::shared_ptr<StreamRegistry> streams_;
  mutable std::mutex mutex_;
  std::shared_ptr<OpenAIProtocol> openAIProtoocl_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace velkora

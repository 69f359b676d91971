#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "velkora/openai/ChatProtocol.h"
#include "velkora/provider/LLMModelProvider.h"

namespace velkora {

// A module that makes the chat protocol over a model provider.
class ChatProtocolProvider {
 public:
  virtual ~ChatProtocolProvider() = default;
  virtual boost::asio::awaitable<std::shared_ptr<ChatProtocol>> getChatProtocol(
      std::shared_ptr<LLMModelProvider> llmProvider) = 0;
};

}  // namespace velkora

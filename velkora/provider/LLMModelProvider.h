#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "velkora/provider/LLMChatRole.h"

namespace velkora {

// A language-model service that answers one conversation turn.
//
// Both operations may be awaited concurrently from several event-loop threads.
// They fail by throwing (halvex::DomainError for the provider's own failures).
class LLMModelProvider {
 public:
  using OnMessageStart = std::function<boost::asio::awaitable<void>(const LLMChatRole&)>;
  using OnText = std::function<boost::asio::awaitable<void>(const std::string&)>;
  using OnMessageComplete = std::function<boost::asio::awaitable<void>()>;

  virtual ~LLMModelProvider() = default;

  // The whole answer text of one turn.
  virtual boost::asio::awaitable<std::string> chat(std::string modelId, std::string systemPrompt,
                                                   std::string userPrompt) = 0;

  // The same turn as events. Each handler is awaited before the next event is
  // handled; a handler that throws stops the turn. May return normally without
  // having called onMessageComplete when the turn failed midway.
  virtual boost::asio::awaitable<void> streamChat(std::string modelId, std::string systemPrompt,
                                                  std::string userPrompt,
                                                  OnMessageStart onMessageStart, OnText onText,
                                                  OnMessageComplete onMessageComplete) = 0;
};

}  // namespace velkora

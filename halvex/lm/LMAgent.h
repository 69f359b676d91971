#pragma once

#include <any>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "halvex/lm/LMSessionTool.h"
#include "halvex/lm/LanguageModelSession.h"

namespace halvex {

// An agent answering prompts with a language-model session and its tools.
// Implementations serialise their own state and may be called from any
// thread; a turn in progress does not block their other operations.
class LMAgent {
 public:
  virtual ~LMAgent() = default;

  // The session the next turn runs on.
  virtual std::shared_ptr<lm::LanguageModelSession> currentLanguageModelSession() const = 0;
  virtual std::vector<std::shared_ptr<LMSessionTool>> tools() const = 0;
  // The answer to `prompt`, holding a value of the agent's Content type
  // (LMAgentOf<Content>::respondTo gives it typed).
  virtual boost::asio::awaitable<std::any> respondToAny(std::string prompt) = 0;
  // Starts a fresh conversation; true when it did.
  virtual boost::asio::awaitable<bool> createNewSession() = 0;
};

// An agent whose answers are of the generable type ContentT.
template <class ContentT>
class LMAgentOf : public LMAgent {
 public:
  using Content = ContentT;

  virtual boost::asio::awaitable<Content> respondTo(std::string prompt) = 0;

  boost::asio::awaitable<std::any> respondToAny(std::string prompt) final {
    co_return std::any(co_await respondTo(std::move(prompt)));
  }
};

}  // namespace halvex

#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "halvex/lm/CalculatorAgentResponse.h"
#include "halvex/lm/LMAgent.h"
#include "halvex/lm/LMSessionTool.h"
#include "halvex/lm/LanguageModelSession.h"
#include "halvex/lm/SystemLanguageModel.h"

namespace halvex {

// Answers one compound-interest question at a time with a language-model
// session that carries the given tools; each turn asks for one
// CalculatorAgentResponse and lets the model call the tools meanwhile.
//
// Never fails towards its caller: every error of the model or of a tool
// becomes a fixed reply with an all-zero result, and some also a line on the
// console (standard output unless given). The session accumulates the
// conversation until createNewSession() replaces it; a turn already running
// finishes on the session it started with.
//
// Thread safety: every operation may be called from any thread; state changes
// are serialised by a lock that is never held across a turn. The model, the
// console stream and the tools must outlive the agent.
class LMCalculatorAgent : public LMAgentOf<CalculatorAgentResponse> {
 public:
  explicit LMCalculatorAgent(
      std::vector<std::shared_ptr<LMSessionTool>> tools,
      std::shared_ptr<lm::SystemLanguageModel> model = lm::SystemLanguageModel::defaultModel(),
      std::ostream& console = std::cout);

  std::vector<std::shared_ptr<LMSessionTool>> tools() const override;
  // Takes effect at the next createNewSession().
  void setTools(std::vector<std::shared_ptr<LMSessionTool>> tools);
  std::shared_ptr<lm::LanguageModelSession> currentLanguageModelSession() const override;

  boost::asio::awaitable<CalculatorAgentResponse> respondTo(std::string prompt) override;
  boost::asio::awaitable<bool> createNewSession() override;

  // Told why a turn ended with the fixed reply "failed to generate a response.
  // Please try it again", which does not say (an unreachable server, a refusal,
  // an answer that is not JSON, ...): the error's description, on the thread
  // that ran the turn. One observer at a time; an empty one stops the telling.
  using FailureObserver = std::function<void(const std::string& reason)>;
  void setFailureObserver(FailureObserver observer);

  // The session's instructions for these tools: "" and then their session
  // prompts joined by three line feeds.
  static lm::Instructions instructionsFor(const std::vector<std::shared_ptr<LMSessionTool>>& tools);
  // The result that goes with every failure reply.
  static CompoundingGuideResult zeroResult();

 private:
  std::shared_ptr<lm::LanguageModelSession> makeSession() const;  // called with mutex_ held
  void writeLine(const std::string& line);

  const std::shared_ptr<lm::SystemLanguageModel> model_;
  std::ostream& console_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LMSessionTool>> tools_;
  std::shared_ptr<lm::LanguageModelSession> session_;
  FailureObserver failureObserver_;
  std::mutex consoleMutex_;
};

}  // namespace halvex

#pragma once

#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvex/lm/CalculatorAgentResponse.h"
#include "halvex/lm/LMAgent.h"

namespace halvex::testing {

// A calculator agent whose turns the test scripts, one Turn per prompt in
// order (an empty script answers `fallback`). A turn may hold until release()
// and then answer, or end on cancellation with lm::CancellationError, or, when
// it ignores cancellation, answer anyway. Records prompts and new sessions.
// Thread-safe; a held turn waits on its own coroutine's executor.
class ScriptedCalculatorAgent final : public LMAgentOf<CalculatorAgentResponse> {
 public:
  struct Turn {
    CalculatorAgentResponse answer;
    std::exception_ptr error;  // thrown instead of answering when set
    bool hold = false;
    bool ignoreCancellation = false;

    static Turn answering(CalculatorAgentResponse answer) {
      return {std::move(answer), nullptr, false, false};
    }
    // Waits for release() first; a stop ends it with lm::CancellationError unless ignored.
    static Turn held(CalculatorAgentResponse answer, bool ignoreCancellation = false) {
      return {std::move(answer), nullptr, true, ignoreCancellation};
    }
    static Turn failing(std::exception_ptr error) { return {{}, std::move(error), false, false}; }
  };

  explicit ScriptedCalculatorAgent(CalculatorAgentResponse fallback = {});

  static CalculatorAgentResponse answer(std::string text, double futureValue);

  void script(Turn turn);
  // Lets every held turn go on.
  void release();

  std::vector<std::string> prompts() const;
  int newSessions() const;
  int heldTurns() const;

  std::shared_ptr<lm::LanguageModelSession> currentLanguageModelSession() const override {
    return nullptr;
  }
  std::vector<std::shared_ptr<LMSessionTool>> tools() const override { return {}; }
  boost::asio::awaitable<CalculatorAgentResponse> respondTo(std::string prompt) override;
  boost::asio::awaitable<bool> createNewSession() override;

 private:
  mutable std::mutex mutex_;
  CalculatorAgentResponse fallback_;
  std::deque<Turn> script_;
  std::vector<std::string> prompts_;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> held_;
  int newSessions_ = 0;
};

}  // namespace halvex::testing

#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "halvex/lm/SystemLanguageModel.h"

namespace halvex::testing {

// A language model that plays a script: each generate() takes the next step
// of the table (a reply text, an error to throw, or a wait that only
// cancellation ends) and records the request it was sent. An exhausted
// script answers with GenerationError::modelUnavailable. Thread-safe.
class ScriptedLanguageModel : public lm::SystemLanguageModel {
 public:
  struct Step {
    enum class Kind { reply, error, waitForCancellation };
    Kind kind = Kind::reply;
    std::string text;
    std::exception_ptr error;
    std::chrono::milliseconds delay{0};  // waited (cancellably) before a reply
  };

  explicit ScriptedLanguageModel(std::vector<Step> steps = {},
                                 std::int64_t contextTokens = kDefaultContextTokens);

  static Step reply(std::string text, std::chrono::milliseconds delay = {}) {
    return {Step::Kind::reply, std::move(text), nullptr, delay};
  }
  template <class E>
  static Step error(E error) {
    return {Step::Kind::error, "", std::make_exception_ptr(std::move(error)), {}};
  }
  static Step waitForCancellation() { return {Step::Kind::waitForCancellation, "", nullptr, {}}; }
  // Reply texts in the session's protocol.
  static std::string toolCall(const std::string& name, const boost::json::value& arguments);
  static std::string answer(const boost::json::value& answer);

  void add(Step step);

  boost::asio::awaitable<std::string> generate(lm::ModelRequest request) override;
  std::int64_t contextTokens() const override { return contextTokens_; }

  std::vector<lm::ModelRequest> requests() const;
  std::size_t remainingSteps() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<lm::ModelRequest> requests_;
  std::int64_t contextTokens_;
};

}  // namespace halvex::testing

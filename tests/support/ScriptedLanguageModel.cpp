/*
 * Plays back queued steps in place of a real model. generate() logs the request and takes the
 * front step under the mutex, then acts on that step with the lock released: it returns the text,
 * rethrows the stored exception or waits on a timer. The queue and the log share the one mutex, so
 * add() may extend the script between or during calls.
 */
#include "tests/support/ScriptedLanguageModel.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "halvex/lm/GenerationError.h"

namespace halvex::testing {

namespace json = boost::json;

ScriptedLanguageModel::ScriptedLanguageModel(std::vector<Step> steps, std::int64_t contextTokens)
    : steps_(steps.begin(), steps.end()), contextTokens_(contextTokens) {}

std::string ScriptedLanguageModel::toolCall(const std::string& name, const json::value& arguments) {
  return json::serialize(
      json::object{{"tool_call", json::object{{"name", name}, {"arguments", arguments}}}});
}

std::string ScriptedLanguageModel::answer(const json::value& answer) {
  return json::serialize(json::object{{"answer", answer}});
}

void ScriptedLanguageModel::add(Step step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

boost::asio::awaitable<std::string> ScriptedLanguageModel::generate(lm::ModelRequest request) {
  Step step;
  {
    // The lock ends with this block, before any co_await: held over a suspension, it could be
    // unlocked on a different thread.
    std::lock_guard lock(mutex_);
    // Logged before the queue is checked, so a call that finds the script exhausted still appears
    // in requests().
    requests_.push_back(std::move(request));
    if (steps_.empty())
      throw lm::GenerationError::modelUnavailable("The script has no more replies");
    step = std::move(steps_.front());
    steps_.pop_front();
  }
  switch (step.kind) {
    case Step::Kind::reply:
      if (step.delay.count() > 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, step.delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return step.text;
    case Step::Kind::error:
      std::rethrow_exception(step.error);
    case Step::Kind::waitForCancellation: {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::hours(1));
      // Cancellation makes this wait throw, so the line below runs only once the full hour has
      // passed.
      co_await timer.async_wait(boost::asio::use_awaitable);
      throw lm::GenerationError::modelUnavailable("The wait was not cancelled");
    }
  }
  co_return std::string();
}

std::vector<lm::ModelRequest> ScriptedLanguageModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedLanguageModel::remainingSteps() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

}  // namespace halvex::testing

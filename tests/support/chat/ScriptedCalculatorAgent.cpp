/*
 * Answers prompts from a queue of scripted turns, or with a fixed fallback once the queue is
 * empty. respondTo() logs the prompt and takes its turn under the mutex; a held turn then waits on
 * a timer listed in held_ until release() or a cancellation ends the wait. The mutex is never kept
 * over a suspension.
 */
#include "tests/support/chat/ScriptedCalculatorAgent.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halvex/lm/GenerationError.h"

namespace halvex::testing {

ScriptedCalculatorAgent::ScriptedCalculatorAgent(CalculatorAgentResponse fallback)
    : fallback_(std::move(fallback)) {}

CalculatorAgentResponse ScriptedCalculatorAgent::answer(std::string text, double futureValue) {
  CalculatorAgentResponse response;
  response.assistantMessage = std::move(text);
  response.result.futureValue = futureValue;
  // The inputs are fixed and `futureValue` is taken as given, not computed from them.
  response.result.principal = 1000;
  response.result.annualInterestRate = 0.05;
  response.result.timeInYears = 10;
  return response;
}

void ScriptedCalculatorAgent::script(Turn turn) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(turn));
}

void ScriptedCalculatorAgent::release() {
  std::vector<std::shared_ptr<boost::asio::steady_timer>> held;
  {
    std::lock_guard lock(mutex_);
    // Emptying the list under the lock means each timer is released once and heldTurns() falls to
    // 0 before the turns resume.
    held.swap(held_);
  }
  // Each timer is touched on its own executor, where its turn waits.
  for (auto& timer : held) boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

std::vector<std::string> ScriptedCalculatorAgent::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

int ScriptedCalculatorAgent::newSessions() const {
  std::lock_guard lock(mutex_);
  return newSessions_;
}

int ScriptedCalculatorAgent::heldTurns() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

boost::asio::awaitable<CalculatorAgentResponse> ScriptedCalculatorAgent::respondTo(
    std::string prompt) {
  Turn turn{fallback_, nullptr, false, false};
  std::shared_ptr<boost::asio::steady_timer> timer;
  {
    std::lock_guard lock(mutex_);
    prompts_.push_back(prompt);
    if (!script_.empty()) {
      turn = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (turn.hold) {
    timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    // This time is never reached, so only a cancel ends the wait.
    timer->expires_at(boost::asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex_);
      held_.push_back(timer);
    }
    boost::system::error_code ended;
    // A release and a cancellation both end the wait with an error. It is captured instead of
    // thrown, and the coroutine's cancellation state then tells the two apart.
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ended));
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      if (!turn.ignoreCancellation) throw lm::CancellationError();
      // Clears the recorded cancellation, which could otherwise make a later co_await in the
      // calling coroutines throw.
      co_await boost::asio::this_coro::reset_cancellation_state();
    }
  }
  // Comes after the hold, so a held turn fails only once it is let go. An error takes precedence
  // over the answer.
  if (turn.error) std::rethrow_exception(turn.error);
  co_return turn.answer;
}

boost::asio::awaitable<bool> ScriptedCalculatorAgent::createNewSession() {
  std::lock_guard lock(mutex_);
  ++newSessions_;
  co_return true;
}

}  // namespace halvex::testing

/*
 * Answers chat calls the way the test has set them up. A send or stop call records itself first,
 * waits if told to, and only then looks at its error and result, so a test can see a held call and
 * still change how it ends. Held calls share one list of timers, which release() empties.
 */
#include "tests/support/chat/ScriptedChatServiceProvider.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvex::testing {

boost::asio::awaitable<std::shared_ptr<ChatEventStream>>
ScriptedChatServiceProvider::eventStream() {
  co_return stream_;
}

boost::asio::awaitable<bool> ScriptedChatServiceProvider::sendMessage(
    std::shared_ptr<const ChatMessageBase> message) {
  sent.push_back(std::move(message));
  if (holdSends) co_await waitForRelease();
  if (sendError) std::rethrow_exception(sendError);
  co_return acceptMessages;
}

boost::asio::awaitable<bool> ScriptedChatServiceProvider::stopWaitingSessionresponse() {
  ++stopRequests;
  if (holdStops) co_await waitForRelease();
  if (stopError) std::rethrow_exception(stopError);
  co_return true;
}

boost::asio::awaitable<bool> ScriptedChatServiceProvider::disconnect() { co_return false; }

void ScriptedChatServiceProvider::release() {
  for (auto& timer : held_) timer->cancel();
  held_.clear();
}

boost::asio::awaitable<void> ScriptedChatServiceProvider::waitForRelease() {
  auto timer =
      std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
  timer->expires_at(boost::asio::steady_timer::time_point::max());
  held_.push_back(timer);
  boost::system::error_code cancelled;
  // Cancelling the timer completes the wait with an error code; redirect_error stores it, so
  // release() resumes the coroutine instead of making it throw.
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
}

}  // namespace halvex::testing

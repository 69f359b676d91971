#include "halvex/chat/LMCalculatorChatServiceProvider.h"

#include <any>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ostream>
#include <vector>

#include "halvex/chat/CalculatorChatExtension.h"
#include "halvex/chat/ChatMessage.h"
#include "halvex/lm/CalculatorAgentResponse.h"
#include "halvex/lm/GenerationError.h"

namespace halvex {

namespace {

using ViewProviderFactory = LMCalculatorChatServiceProvider::ViewProviderFactory;

// One agent turn. Takes its own copies of everything: it may outlive the
// provider's hold on it (a newer turn replaces it) and run on after a stop.
// Its events name the message asked, so that a chat cleared meanwhile leaves them out.
boost::asio::awaitable<void> runTurn(std::shared_ptr<ChatEventStream> stream,
                                     std::shared_ptr<LMAgent> agent, std::string prompt,
                                     Uuid question, ViewProviderFactory makeViewProvider,
                                     std::ostream& console) {
  const auto now = std::chrono::system_clock::now;
  try {
    std::any answer = co_await agent->respondToAny(std::move(prompt));
    if (const auto* response = std::any_cast<CalculatorAgentResponse>(&answer)) {
      auto extension = std::make_shared<CalculatorChatExtension>(
          LMCalculatorChatServiceProvider::kExtensionType, response->result, makeViewProvider());
      stream->yield(ChatEvent::onReceiveMessage(
          std::make_shared<ChatMessage>(response->assistantMessage, false, now(),
                                        ChatMessage::Extensions{extension}),
          question));
    } else {
      stream->yield(ChatEvent::onReceiveMessage(
          std::make_shared<ChatMessage>(LMCalculatorChatServiceProvider::kUnexpectedAnswerText,
                                        false, now()),
          question));
    }
  } catch (const lm::CancellationError&) {
    stream->yield(ChatEvent::onStopWaitingSessionResponse(question));
    console << "Generation was stopped by the user." << std::endl;
  } catch (const std::exception& error) {
    console << "Error: " << error.what() << std::endl;
  }
}

}  // namespace

LMCalculatorChatServiceProvider::LMCalculatorChatServiceProvider(
    std::shared_ptr<FoundationModelApp> app, boost::asio::any_io_executor executor,
    ViewProviderFactory makeViewProvider, std::ostream& console)
    : app_(std::move(app)),
      strand_(boost::asio::make_strand(std::move(executor))),
      makeViewProvider_(std::move(makeViewProvider)),
      console_(console) {}

boost::asio::awaitable<std::shared_ptr<ChatEventStream>>
LMCalculatorChatServiceProvider::eventStream() {
  co_return eventStream_;
}

boost::asio::awaitable<bool> LMCalculatorChatServiceProvider::sendMessage(
    std::shared_ptr<const ChatMessageBase> message) {
  const auto* chatMessage = dynamic_cast<const ChatMessage*>(message.get());
  if (chatMessage == nullptr) co_return false;
  const std::vector<std::shared_ptr<LMAgent>> agents = app_->agents();
  if (agents.empty()) co_return false;

  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  {
    // A turn held before is let go, not cancelled: it runs on and still reports.
    std::lock_guard lock(mutex_);
    generationTask_ = signal;
  }
  boost::asio::co_spawn(
      strand_,
      runTurn(eventStream_, agents.front(), chatMessage->text(), chatMessage->id(),
              makeViewProvider_, console_),
      boost::asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  co_return true;
}

boost::asio::awaitable<bool> LMCalculatorChatServiceProvider::stopWaitingSessionresponse() {
  std::shared_ptr<boost::asio::cancellation_signal> signal;
  {
    std::lock_guard lock(mutex_);
    signal = std::move(generationTask_);
  }
  if (signal) {
    // Emitted on the turns' strand: a cancellation slot is not safe to use
    // concurrently with the operation it belongs to.
    boost::asio::post(strand_,
                      [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
  }
  co_return true;
}

boost::asio::awaitable<bool> LMCalculatorChatServiceProvider::setNewTopic(
    std::optional<std::string> /*topic*/) {
  const std::vector<std::shared_ptr<LMAgent>> agents = app_->agents();
  if (agents.empty()) co_return false;
  co_await agents.front()->createNewSession();
  co_return true;
}

boost::asio::awaitable<bool> LMCalculatorChatServiceProvider::disconnect() { co_return false; }

}  // namespace halvex

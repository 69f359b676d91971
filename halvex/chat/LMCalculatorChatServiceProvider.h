#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "halvex/chat/ChatServiceProvider.h"
#include "halvex/chat/ViewProvider.h"
#include "halvex/lm/FoundationModelApp.h"

namespace halvex {

// The chat back end that answers through the first agent of a
// FoundationModelApp (the calculator agent). Each accepted message starts one
// agent turn in the background; its outcome arrives on eventStream(): the
// answer with its calculation attached (a CalculatorChatExtension), the notice
// "Unable to generate a response. Try again later." for an answer of another
// type, or a stop event when the turn ended cancelled ("Generation was stopped
// by the user." on the console). Any other failure of a turn goes only to the
// console ("Error: ..."); the chat receives nothing for it. The console is
// standard output unless given. Every event names the message its turn
// answers (ChatEvent::inReplyTo).
//
// Only the turn started last can be stopped; earlier turns still running go on
// and report. Events appear in the order the turns finish.
//
// Thread safety: every operation may be called from any thread. Turns run on a
// strand of `executor`, and write to the console there. Lifetime: turns keep
// what they use alive, but the console must outlive the provider and every
// turn it started; the stream is never finished by the provider.
class LMCalculatorChatServiceProvider final : public ChatServiceProvider {
 public:
  // Builds the view of each calculator attachment; the toolkit's side of the
  // library supplies it (CalculatorViewProvider in halvex/ui).
  using ViewProviderFactory = std::function<std::shared_ptr<const ViewProvider>()>;

  static constexpr const char* kExtensionType = "LMCalculatorChatServiceProvider";
  static constexpr const char* kUnexpectedAnswerText =
      "Unable to generate a response. Try again later.";

  LMCalculatorChatServiceProvider(std::shared_ptr<FoundationModelApp> app,
                                  boost::asio::any_io_executor executor,
                                  ViewProviderFactory makeViewProvider,
                                  std::ostream& console = std::cout);

  boost::asio::awaitable<std::shared_ptr<ChatEventStream>> eventStream() override;
  // False for anything but a ChatMessage and when the app has no agent; true
  // once a turn has started (its answer is not awaited). Never throws.
  boost::asio::awaitable<bool> sendMessage(std::shared_ptr<const ChatMessageBase> message) override;
  // Cancels the turn started last, if it is still held, without waiting for it.
  // Always true; never throws.
  boost::asio::awaitable<bool> stopWaitingSessionresponse() override;
  // Resets the first agent's session (the topic text is not used); false when
  // the app has no agent.
  boost::asio::awaitable<bool> setNewTopic(std::optional<std::string> topic) override;
  // Does nothing; false.
  boost::asio::awaitable<bool> disconnect() override;

 private:
  std::shared_ptr<ChatEventStream> eventStream_ = std::make_shared<ChatEventStream>();
  std::shared_ptr<FoundationModelApp> app_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  ViewProviderFactory makeViewProvider_;
  std::ostream& console_;

  std::mutex mutex_;
  // The cancellation signal of the turn started last.
  std::shared_ptr<boost::asio::cancellation_signal> generationTask_;
};

}  // namespace halvex

#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "halvex/chat/ChatConfiguration.h"
#include "halvex/chat/ChatEvent.h"
#include "halvex/chat/ChatMessage.h"
#include "halvex/chat/ChatServiceProvider.h"
#include "halvex/chat/ChatSessionState.h"
#include "halvex/core/MainExecutor.h"

namespace halvex {

// The state of one chat screen: the conversation, whether a turn-by-turn chat
// waits for an answer, and the back end that answers.
//
// Threading: confined to the main executor's thread; every operation is called
// there and every observer is called there. Calls to the provider run on
// `ioExecutor`; their results come back through the main executor.
//
// Lifetime: made by create() and owned by the host. From creation on it drains
// the provider's event stream and applies each event in stream order. When the
// last owner lets go, it stops listening and finishes that stream (whose single
// consumer it was); a send or stop still in flight keeps it alive until the
// provider returns. `mainExecutor` and the console (where failed calls are
// reported; standard output unless given) must outlive it and every such call.
class ChatViewModel : public std::enable_shared_from_this<ChatViewModel> {
 public:
  static std::shared_ptr<ChatViewModel> create(std::shared_ptr<ChatServiceProvider> provider,
                                               ChatConfiguration configuration,
                                               MainExecutor& mainExecutor,
                                               boost::asio::any_io_executor ioExecutor,
                                               std::ostream& console = std::cout);
  ~ChatViewModel();
  ChatViewModel(const ChatViewModel&) = delete;
  ChatViewModel& operator=(const ChatViewModel&) = delete;

  // Oldest first.
  const std::vector<ChatMessage>& messages() const { return messages_; }
  ChatSessionState sessionState() const { return sessionState_; }
  const ChatConfiguration& configuration() const { return configuration_; }
  std::shared_ptr<ChatServiceProvider> getChatServiceProvider() const { return provider_; }

  // Shows the user's message at once, then hands it to the provider. In turn-by-turn
  // mode the chat waits for an answer once the provider has returned, whether it
  // accepted the message or not, unless an event (an answer, say) was applied
  // meanwhile: that event has ended this turn already. A provider that throws is reported on
  // the console ("Error while sending a chat message: ...") and changes nothing else.
  void send(ChatMessage message);

  // Applies one event of the provider: in turn-by-turn mode the wait ends first,
  // then the message (an answer, the error's text, or "Response cancelled.") is
  // appended, unless the event answers a message the chat no longer holds. A
  // received payload that is not a ChatMessage changes nothing.
  void handle(const ChatEvent& event);

  // Empties the conversation at once; in turn-by-turn mode also asks the provider to
  // stop (without waiting for it). The session state is left to the provider's events.
  // Events that name a message asked before (ChatEvent::inReplyTo) still end the wait
  // but show nothing: the emptied chat starts a new topic.
  void clearChat();

  // Asks the provider to stop the pending answer, without waiting. The chat changes
  // only when the provider's resulting event arrives; a provider that throws is
  // reported on the console ("Error:" and the error's text).
  void stopResponse();

  // Called after each change of messages() / sessionState().
  boost::signals2::connection onMessagesChanged(std::function<void()> observer);
  boost::signals2::connection onSessionStateChanged(std::function<void()> observer);

 private:
  struct Observation;

  ChatViewModel(std::shared_ptr<ChatServiceProvider> provider, ChatConfiguration configuration,
                MainExecutor& mainExecutor, boost::asio::any_io_executor ioExecutor,
                std::ostream& console);
  void startObserving();
  static boost::asio::awaitable<void> observeEvents(std::weak_ptr<ChatViewModel> viewModel,
                                                    std::shared_ptr<ChatServiceProvider> provider,
                                                    std::shared_ptr<Observation> observation,
                                                    MainExecutor& mainExecutor);
  void append(ChatMessage message);
  // Whether the message with this id is in the conversation.
  bool holds(const Uuid& id) const;
  void setSessionState(ChatSessionState state);
  // The wait of a turn-by-turn chat ends with every applied event.
  void endWaitingForEvent();

  std::vector<ChatMessage> messages_;
  std::shared_ptr<ChatServiceProvider> provider_;
  std::shared_ptr<Observation> chatEventObservingTask_;
  ChatConfiguration configuration_;
  ChatSessionState sessionState_ = ChatSessionState::idle;
  // How many events have ended a wait so far.
  std::uint64_t waitEndings_ = 0;

  MainExecutor& mainExecutor_;
  boost::asio::any_io_executor ioExecutor_;
  std::ostream& console_;
  boost::signals2::signal<void()> messagesChanged_;
  boost::signals2::signal<void()> sessionStateChanged_;
};

}  // namespace halvex

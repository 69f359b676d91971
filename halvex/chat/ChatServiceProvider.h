#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "halvex/chat/ChatEventStream.h"
#include "halvex/chat/ChatMessageBase.h"

namespace halvex {

// A chat back end. Implementations serialise their own state and are safe to
// call from any thread; every operation is awaited by the caller.
class ChatServiceProvider {
 public:
  virtual ~ChatServiceProvider() = default;

  // The back end's events for its one consumer (the chat view model), for as
  // long as the back end lives. Answers arrive here, never as results of
  // sendMessage().
  virtual boost::asio::awaitable<std::shared_ptr<ChatEventStream>> eventStream() = 0;

  // Hands a message over; true when the back end accepted it. May throw.
  virtual boost::asio::awaitable<bool> sendMessage(
      std::shared_ptr<const ChatMessageBase> message) = 0;

  // Stops the answer in progress. May throw.
  virtual boost::asio::awaitable<bool> stopWaitingSessionresponse() = 0;

  // Starts the conversation afresh. A back end without topics keeps this
  // default, which changes nothing and answers false.
  virtual boost::asio::awaitable<bool> setNewTopic(std::optional<std::string> topic);

  virtual boost::asio::awaitable<bool> disconnect() = 0;
};

}  // namespace halvex

#pragma once

#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "halvex/chat/ChatMessageBase.h"

namespace halvex {

// What a chat back end reports to its chat. A plain value, safe to pass
// between threads.
class ChatEvent {
 public:
  // A message for the chat: an answer or a notice of the back end.
  struct OnReceiveMessage {
    std::shared_ptr<const ChatMessageBase> message;
  };
  // A failure to show to the user; never null.
  struct OnError {
    std::exception_ptr error;
  };
  // The pending answer was stopped.
  struct OnStopWaitingSessionResponse {};

  using Value = std::variant<OnReceiveMessage, OnError, OnStopWaitingSessionResponse>;

  static ChatEvent onReceiveMessage(std::shared_ptr<const ChatMessageBase> message) {
    return ChatEvent(OnReceiveMessage{std::move(message)});
  }
  static ChatEvent onError(std::exception_ptr error) {
    return ChatEvent(OnError{std::move(error)});
  }
  static ChatEvent onStopWaitingSessionResponse() {
    return ChatEvent(OnStopWaitingSessionResponse{});
  }

  const Value& value() const { return value_; }

 private:
  explicit ChatEvent(Value value) : value_(std::move(value)) {}

  Value value_;
};

}  // namespace halvex

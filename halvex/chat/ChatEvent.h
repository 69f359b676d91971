#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "halvex/chat/ChatMessageBase.h"
#include "halvex/core/Uuid.h"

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

  // `inReplyTo`: the id of the user's message whose turn the event ends, when
  // the back end knows it.
  static ChatEvent onReceiveMessage(std::shared_ptr<const ChatMessageBase> message,
                                    std::optional<Uuid> inReplyTo = std::nullopt) {
    return ChatEvent(OnReceiveMessage{std::move(message)}, inReplyTo);
  }
  static ChatEvent onError(std::exception_ptr error, std::optional<Uuid> inReplyTo = std::nullopt) {
    return ChatEvent(OnError{std::move(error)}, inReplyTo);
  }
  static ChatEvent onStopWaitingSessionResponse(std::optional<Uuid> inReplyTo = std::nullopt) {
    return ChatEvent(OnStopWaitingSessionResponse{}, inReplyTo);
  }

  const Value& value() const { return value_; }
  // The message this event answers; none when the back end does not say. A
  // chat that no longer holds that message (it was cleared since) shows
  // nothing of the event.
  const std::optional<Uuid>& inReplyTo() const { return inReplyTo_; }

 private:
  ChatEvent(Value value, std::optional<Uuid> inReplyTo)
      : value_(std::move(value)), inReplyTo_(inReplyTo) {}

  Value value_;
  std::optional<Uuid> inReplyTo_;
};

}  // namespace halvex

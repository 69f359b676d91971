#pragma once

namespace halvex {

// Anything a chat can carry to a back end. Back ends recognise the kinds they
// understand by a type check (dynamic_cast); others are refused.
class ChatMessageBase {
 public:
  virtual ~ChatMessageBase() = default;

 protected:
  ChatMessageBase() = default;
  ChatMessageBase(const ChatMessageBase&) = default;
  ChatMessageBase& operator=(const ChatMessageBase&) = default;
};

}  // namespace halvex

#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "halvex/chat/ChatMessageBase.h"
#include "halvex/chat/ChatMessageExtension.h"
#include "halvex/core/Uuid.h"

namespace halvex {

// One message of a chat: what the user typed, an answer, or a notice. An
// immutable value; copies share the (immutable) attachments. Every message
// gets a fresh random id when it is made, so two messages with equal contents
// are still told apart; copies keep the id.
class ChatMessage final : public ChatMessageBase {
 public:
  using Extensions = std::vector<std::shared_ptr<const ChatMessageExtension>>;

  ChatMessage(std::string text, bool isFromCurrentUser,
              std::chrono::system_clock::time_point timestamp, Extensions extensions = {});

  const Uuid& id() const { return id_; }
  const std::string& text() const { return text_; }
  bool isFromCurrentUser() const { return isFromCurrentUser_; }
  std::chrono::system_clock::time_point timestamp() const { return timestamp_; }
  // In order; a bubble shows only the first.
  const Extensions& extensions() const { return extensions_; }

 private:
  Uuid id_;
  std::string text_;
  bool isFromCurrentUser_;
  std::chrono::system_clock::time_point timestamp_;
  Extensions extensions_;
};

}  // namespace halvex

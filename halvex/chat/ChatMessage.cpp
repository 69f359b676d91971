/*
 * Assembles a message from the given contents, drawing the random id here so that no caller can
 * supply one.
 */
#include "halvex/chat/ChatMessage.h"

namespace halvex {

ChatMessage::ChatMessage(std::string text, bool isFromCurrentUser,
                         std::chrono::system_clock::time_point timestamp, Extensions extensions)
    : id_(Uuid::random()),
      text_(std::move(text)),
      isFromCurrentUser_(isFromCurrentUser),
      timestamp_(timestamp),
      extensions_(std::move(extensions)) {}

}  // namespace halvex

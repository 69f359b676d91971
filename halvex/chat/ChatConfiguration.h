#pragma once

namespace halvex {

// How a chat takes turns. With canSendMessageBeforeReceivingResponse false the
// chat works turn by turn: it waits for an answer after each message, offers a
// stop button meanwhile, and clearing also stops the back end.
struct ChatConfiguration {
  bool canSendMessageBeforeReceivingResponse = true;

  // The user may keep sending while an answer is pending.
  static ChatConfiguration defaultConfiguration() { return {true}; }
  // Turn by turn.
  static ChatConfiguration chatBot() { return {false}; }
};

}  // namespace halvex

#pragma once

namespace halvex {

// Whether a turn-by-turn chat waits for an answer.
enum class ChatSessionState {
  waitingForResponse,
  idle,
};

}  // namespace halvex

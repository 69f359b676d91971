#pragma once

namespace velkora {

// Marker for metadata of a chat turn; nothing implements or takes it yet.
class LLMChatMetadata {
 public:
  virtual ~LLMChatMetadata() = default;
};

}  // namespace velkora

#pragma once

#include <string>

#include "velkora/bedrock/ConversationRole.h"
#include "velkora/provider/LLMChatRole.h"

namespace velkora::bedrock {

// The role of a Bedrock answer seen through the provider-neutral interface.
// A plain value, freely copied.
class BedrockChatRole final : public LLMChatRole {
 public:
  explicit BedrockChatRole(ConversationRole role) : role_(role) {}

  ConversationRole role() const { return role_; }
  // "user" or "assistant".
  std::string roleName() const override;

 private:
  ConversationRole role_;
};

}  // namespace velkora::bedrock

#pragma once

#include <string>

namespace velkora {

// The role of a message in a provider's answer ("user" or "assistant").
class LLMChatRole {
 public:
  virtual ~LLMChatRole() = default;
  virtual std::string roleName() const = 0;
};

}  // namespace velkora

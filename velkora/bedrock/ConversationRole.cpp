/*
 * Maps conversation roles to and from their wire text; rawValue writes every role except user as
 * "assistant", so a new enumerator needs its own case.
 */
#include "velkora/bedrock/ConversationRole.h"

namespace velkora::bedrock {

std::string_view rawValue(ConversationRole role) {
  return role == ConversationRole::user ? "user" : "assistant";
}

std::optional<ConversationRole> conversationRoleFromRawValue(std::string_view raw) {
  if (raw == "user") return ConversationRole::user;
  if (raw == "assistant") return ConversationRole::assistant;
  return std::nullopt;
}

}  // namespace velkora::bedrock

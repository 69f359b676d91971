#pragma once

#include <optional>
#include <string_view>

namespace velkora::bedrock {

// The author of a message in a conversation with a Bedrock model.
enum class ConversationRole { user, assistant };

// "user" or "assistant".
std::string_view rawValue(ConversationRole role);
// Exact match on the wire text; none for anything else.
std::optional<ConversationRole> conversationRoleFromRawValue(std::string_view raw);

}  // namespace velkora::bedrock

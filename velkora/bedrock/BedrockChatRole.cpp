/*
 * Supplies the role's name by copying rawValue() into a string.
 */
#include "velkora/bedrock/BedrockChatRole.h"

namespace velkora::bedrock {

std::string BedrockChatRole::roleName() const { return std::string(rawValue(role_)); }

}  // namespace velkora::bedrock

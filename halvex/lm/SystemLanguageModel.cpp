/*
 * Makes a new chat-completions backend from the environment on each call; nothing is cached
 * between callers.
 */
#include "halvex/lm/SystemLanguageModel.h"

#include "halvex/lm/ChatCompletionsModel.h"

namespace halvex::lm {

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::defaultModel() {
  return std::make_shared<ChatCompletionsModel>(
      ChatCompletionsModel::Configuration::fromEnvironment());
}

}  // namespace halvex::lm

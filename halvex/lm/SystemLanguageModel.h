#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "halvex/lm/GenerationOptions.h"

namespace halvex::lm {

// One call of a model: a system text (instructions, tools, answer schema,
// reply protocol) and a user text (the transcript). Plain value.
struct ModelRequest {
  std::string system;
  std::string user;
  GenerationOptions options;
};

// A language model backend. generate() may be awaited from any executor and
// concurrently; implementations guard their own state.
class SystemLanguageModel {
 public:
  // The window of the hosted models behind the gateway.
  static constexpr std::int64_t kDefaultContextTokens = 200'000;

  virtual ~SystemLanguageModel() = default;

  // The model's reply text. Throws GenerationError (modelUnavailable when the
  // backend cannot be reached or refuses, rateLimited, exceededContextWindowSize)
  // or CancellationError when the awaiting coroutine is cancelled.
  virtual boost::asio::awaitable<std::string> generate(ModelRequest request) = 0;

  // How many tokens the model reads and writes in one request at most.
  virtual std::int64_t contextTokens() const { return kDefaultContextTokens; }

  // The OpenAI-compatible chat-completions backend configured by the
  // environment (see ChatCompletionsModel::Configuration::fromEnvironment),
  // read at each call.
  static std::shared_ptr<SystemLanguageModel> defaultModel();
};

}  // namespace halvex::lm

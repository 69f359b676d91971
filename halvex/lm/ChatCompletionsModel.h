#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "halvex/lm/SystemLanguageModel.h"
#include "halvex/net/HttpClient.h"

namespace halvex::lm {

// A model behind any OpenAI-compatible chat-completions endpoint: each
// request is one POST of <baseUrl>/chat/completions with exactly one system
// and one user message, answered as a whole (no streaming).
//
// Failures: an unreachable endpoint or an error status is
// GenerationError::modelUnavailable carrying the server's own message; 429 is
// rateLimited; a refusal that speaks of the context length is
// exceededContextWindowSize. The API key is sent only as the bearer token and
// never appears in an error. Thread-safe: keeps only its configuration.
class ChatCompletionsModel : public SystemLanguageModel {
 public:
  struct Configuration {
    std::string baseUrl = "http://127.0.0.1:8080/v1";
    std::string model = "anthropic.claude-3-5-haiku-20241022-v1:0";
    std::optional<std::string> apiKey;
    std::int64_t contextTokens = kDefaultContextTokens;

    // HALVEX_LM_BASE_URL, HALVEX_LM_MODEL, HALVEX_LM_API_KEY and
    // HALVEX_LM_CONTEXT_TOKENS over the defaults above; empty or malformed
    // values keep the default.
    static Configuration fromEnvironment();
  };

  // Without a client, each request makes one on the awaiting coroutine's executor.
  explicit ChatCompletionsModel(Configuration configuration,
                                std::shared_ptr<net::HttpClient> client = nullptr);

  boost::asio::awaitable<std::string> generate(ModelRequest request) override;
  std::int64_t contextTokens() const override { return configuration_.contextTokens; }
  const Configuration& configuration() const { return configuration_; }

  // The request body sent for `request` (exposed for tests and benchmarks).
  std::string requestBody(const ModelRequest& request) const;

 private:
  Configuration configuration_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace halvex::lm

#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velkora/http/Request.h"
#include "velkora/http/Response.h"
#include "velkora/log/LogProvider.h"
#include "velkora/openai/ChatCompletionRequest.h"
#include "velkora/openai/ChatProtocol.h"
#include "velkora/provider/LLMModelProvider.h"
#include "velkora/server/StreamRegistry.h"

namespace velkora {

// The OpenAI chat-completions and model-list endpoints over one model provider.
//
// Routes: POST v1/chat/completions answers a ChatCompletionRequest whole or, with
// "stream": true, as server-sent "chat.completion.chunk" events closed by
// "data: [DONE]"; GET v1/models lists the fixed model catalogue. Each answer is
// written to the log manager its log provider holds (source "OpenAIProtocol").
//
// Ownership: the protocol holds its model provider strongly and its log provider weakly
// (that is the module that keeps the protocol, so a strong link would keep both alive
// for ever); each route holds the protocol strongly. Handlers run on the server's
// threads and may run concurrently; a streamed answer is a StreamedAnswer, produced by a task of
// its own that the client's departure does not stop (a shutdown does).
//
// Failures: a body that does not decode (halvex::DecodingError) and every provider
// failure are thrown unchanged; the server answers them in the OpenAI form with the
// status gatewayErrorResponse() chooses (the gateway gives it to the server). A streamed
// answer's status and headers go out only once the provider has begun the answer, so a
// failure before that is answered the same way; one that fails after the head went out
// ends with one error event `data: {"error":{...}}` followed by "data: [DONE]".
class OpenAIProtocol final : public ChatProtocol,
                             public std::enable_shared_from_this<OpenAIProtocol> {
 public:
  // `streams` (a fresh registry when null) holds the streamed answers under way, for the
  // server that serves this protocol to end them when it stops.
  OpenAIProtocol(std::shared_ptr<LLMModelProvider> llmProvider, std::weak_ptr<LogProvider> logs,
                 std::shared_ptr<StreamRegistry> streams = nullptr);

  std::string name() const override;
  void setName(std::string name);
  std::vector<std::shared_ptr<WebRoute>> routes() override;

  boost::asio::awaitable<http::Response> chatCompletions(http::Request request);
  boost::asio::awaitable<http::Response> listModels(http::Request request);
  boost::asio::awaitable<http::Response> completeWhole(ChatCompletionRequest request);
  // Returns with the head once the answer has begun; the body follows as the turn
  // produces it.
  boost::asio::awaitable<http::Response> streamCompletion(ChatCompletionRequest request);

  // Whole seconds since 1970 (cut toward zero), as answers carry in "created".
  static std::int64_t secondsSince1970();
  // The text of the last "system" message (roles compared exactly); empty when none.
  static std::string systemPrompt(const std::vector<ChatMessage>& messages);
  // The texts of every "user" message in order, joined with nothing.
  static std::string userPrompt(const std::vector<ChatMessage>& messages);

  const std::shared_ptr<LLMModelProvider>& llmProvider() const { return llmProvider_; }
  // The log provider's manager as it is now; none when the provider or its manager is
  // gone.

 private:
  const std::shared_ptr<LLMModelProvider> llmProvider_;
  const std::weak_ptr<LogProvider> logs_;
  const std::shared_ptr<StreamRegistry> streams_;
  mutable std::mutex mutex_;
  std::string name_ = "OpenAI";
};

}  // namespace velkora

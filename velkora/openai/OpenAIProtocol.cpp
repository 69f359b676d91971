/*
 * Answers the chat-completions and model-list routes over a model provider. A chat request is
 * decoded, its messages are reduced to one system and one user prompt, and the provider's answer
 * is then either wrapped whole in a document with one choice or handed out as a stream body.
 * Failures are not caught here, so they leave the handlers as exceptions. The lock guards just the
 * name, which can be changed while other threads read it.
 */
#include "velkora/openai/OpenAIProtocol.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include "halvex/core/Uuid.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/openai/ChatCompletionResponse.h"
#include "velkora/openai/GatewayErrorResponse.h"
#include "velkora/openai/StreamedAnswer.h"
#include "velkora/server/VaporRouteGetImplement.h"
#include "velkora/server/VaporRoutePostImplement.h"

namespace velkora {
namespace {

namespace json = boost::json;
using boost::beast::http::field;
using boost::beast::http::status;

constexpr const char* kLogSource = "OpenAIProtocol";

// Parts are joined by a line feed whatever their type, so the parts "a" and "b" give "a\nb", and
// an empty part still adds its separator.
std::string contentText(const TypedContent& content) {
  if (content.isSingle()) return content.text();
  std::string text;
  bool first = true;
  for (const auto& part : content.parts()) {
    if (!first) text += '\n';
    text += part.text;
    first = false;
  }
  return text;
}

}  // namespace

std::int64_t OpenAIProtocol::secondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Without a registry the protocol makes one of its own, so streams_ is not null later on.
OpenAIProtocol::OpenAIProtocol(std::shared_ptr<LLMModelProvider> llmProvider,
                               std::weak_ptr<LogProvider> logs,
                               std::shared_ptr<StreamRegistry> streams)
    : llmProvider_(std::move(llmProvider)),
      logs_(std::move(logs)),
      streams_(streams ? std::move(streams) : std::make_shared<StreamRegistry>()) {}

std::string OpenAIProtocol::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OpenAIProtocol::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::vector<std::shared_ptr<WebRoute>> OpenAIProtocol::routes() {
  // Needs the protocol to be owned by a shared_ptr already, otherwise this throws bad_weak_ptr.
  // The handlers hold the pointer, so the protocol lives at least as long as its routes.
  auto self = shared_from_this();
  return {
      std::make_shared<VaporRoutePostImplement>(
          std::vector<std::string>{"v1", "chat", "completions"},
          [self](http::Request request) { return self->chatCompletions(std::move(request)); }),
      std::make_shared<VaporRouteGetImplement<http::Response>>(
          std::vector<std::string>{"v1", "models"},
          [self](http::Request request) { return self->listModels(std::move(request)); }),
  };
}

std::string OpenAIProtocol::systemPrompt(const std::vector<ChatMessage>& messages) {
  // Searched from the end, so the last system message wins and earlier ones are dropped; with none
  // the prompt is empty.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "system") return contentText(it->content);
  }
  return {};
}

std::string OpenAIProtocol::userPrompt(const std::vector<ChatMessage>& messages) {
  std::string prompt;
  for (const auto& message : messages) {
    // User messages are joined in order without a separator: "Hi" and "there" become "Hithere".
    // Other roles, earlier assistant answers included, do not reach the provider.
    if (message.role == "user") prompt += contentText(message.content);
  }
  return prompt;
}

boost::asio::awaitable<http::Response> OpenAIProtocol::chatCompletions(http::Request request) {
  // A body that does not decode throws here, before the provider is asked.
  auto decoded = ChatCompletionRequest::decode(request.body());
  if (decoded.stream.value_or(false)) co_return co_await streamCompletion(std::move(decoded));
  co_return co_await completeWhole(std::move(decoded));
}

boost::asio::awaitable<http::Response> OpenAIProtocol::completeWhole(
    ChatCompletionRequest request) {
  std::string answer = co_await llmProvider_->chat(request.model, systemPrompt(request.messages),
                                                   userPrompt(request.messages));
  ChatCompletionResponse document;
  document.id = "chatcmpl-" + halvex::Uuid::random().uuidString();
  document.created = secondsSince1970();
  document.model = request.model;
  ChatChoice choice;
  choice.message = ChatMessage{"assistant", TypedContent::single(answer)};
  document.choices.push_back(std::move(choice));
  http::Response response = http::Response::json(status::ok, document.encode());

  // The log is held weakly and may be gone by now; the answer is then returned without an entry.
  if (auto logManager = currentLogManager(logs_)) {
    logManager->log(answer, kLogSource, LogLevel::info, halvex::Uuid::random());
  }
  co_return response;
}

boost::asio::awaitable<http::Response> OpenAIProtocol::streamCompletion(
    ChatCompletionRequest request) {
  auto answer = std::make_shared<StreamedAnswer>(llmProvider_, streams_, logs_, request.model,
                                                 secondsSince1970());
  // The status waits for the provider: a failure before the answer begins (unknown
  // model, throttling, refused credentials) is answered like a whole request's.
  co_await answer->open(systemPrompt(request.messages), userPrompt(request.messages));
  http::Response response(status::ok);
  response.headers().set(field::content_type, "text/event-stream");
  response.headers().set(field::cache_control, "no-cache");
  response.headers().set(field::connection, "keep-alive");
  response.setStreamBody(answer->writer());
  co_return response;
}

boost::asio::awaitable<http::Response> OpenAIProtocol::listModels(http::Request) {
  // The catalogue is fixed, so its compact JSON text is written once (directly: a tree of
  // json::objects costs many small allocations) and every request gets a copy.
  static const std::string body = [] {
    std::string text;
    text.reserve(1536);
    text += R"({"object":"list","data":[)";
    bool first = true;
    for (const auto& model : bedrock::availableModels()) {
      if (!first) text += ',';
      first = false;
      text += R"({"id":)";
      // Serializing the id adds its quotes and escapes, which is why the literals around it have
      // none.
      text += json::serialize(json::string_view(model->modelId()));
      text += R"(,"object":"model","owned_by":"AWS Bedrock"})";
    }
    text += "]}";
    return text;
  }();
  co_return http::Response::json(status::ok, body);
}

}  // namespace velkora

/*
 * Answers chat completions and model listings in the OpenAI wire format by way of an
 * LLMModelProvider. chatCompletions decodes the body and picks one of two paths: completeWhole
 * awaits the full text and returns one document, while streamCompletion returns its response at
 * once and leaves a detached task to fill a StreamEventQueue. That task, produce, runs startTurn,
 * whose handlers turn the provider's callbacks into server-sent events and share one StreamState.
 * The queue holds events until the body writer is attached, so either side may be ready first.
 */
#include "velkora/gateway/OpenAIProtocol.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

#include "halvex/core/Uuid.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/gateway/ChatCompletionResponse.h"
#include "velkora/gateway/GatewayErrorResponse.h"
#include "velkora/gateway/OpenAIRouteModule.h"
#include "velkora/gateway/StreamEventQueue.h"
#include "velkora/gateway/VaporRouteGetImplement.h"
#include "velkora/gateway/VaporRoutePostImplement.h"

namespace velkora {
namespace {

namespace json = boost::json;
using boost::beast::http::field;
using boost::beast::http::status;

constexpr const char* kLogSource = "OpenAIProtocol";

std::int64_t secondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Parts are joined with a line break between them, so "a" and "b" become two lines; a single text
// is returned as it is.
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

// The blank line ends the event. Serialised JSON escapes line breaks inside strings, so the
// payload stays on its one data line.
std::string event(const json::value& payload) {
  return "data: " + json::serialize(payload) + "\n\n";
}

constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";

// Everything one streamed answer shares between its handlers.
struct StreamState {
  std::shared_ptr<OpenAIProtocol> protocol;
  std::shared_ptr<StreamEventQueue> queue;
  std::string model;
  std::string chunkId;
  std::int64_t created = 0;
  halvex::Uuid logId;
  // Set once the closing events are queued; produce reads it to decide whether an error event is
  // still owed.
  bool completed = false;

  // "data: [DONE]", then the end of the body; nothing is added after this.
  void close() const {
    // finish() must come last: the queue ignores every add after it, so calling it earlier would
    // drop both events and the body would never end.
    queue->add(StreamEvent::data(std::string(kDoneEvent)));
    queue->add(StreamEvent::done());
    queue->finish();
  }

  // One "chat.completion.chunk" event whose single choice carries `delta`.
  std::string chunk(json::object delta, bool final = false) const {
    json::object choice;
    choice["index"] = 0;
    choice["delta"] = std::move(delta);
    // Only the last chunk names a finish reason. A chunk for the text "Hi" has the choice
    // {"index":0,"delta":{"content":"Hi"}}; the last one has an empty delta and finish_reason
    // "stop".
    if (final) choice["finish_reason"] = "stop";
    json::object object;
    object["id"] = chunkId;
    object["object"] = "chat.completion.chunk";
    object["created"] = created;
    object["model"] = model;
    object["choices"] = json::array{std::move(choice)};
    return event(object);
  }
};

}  // namespace

OpenAIProtocol::OpenAIProtocol(std::shared_ptr<LLMModelProvider> llmProvider,
                               std::weak_ptr<OpenAIRouteModule> module)
    : llmProvider_(std::move(llmProvider)), module_(std::move(module)) {}

std::string OpenAIProtocol::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OpenAIProtocol::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::vector<std::shared_ptr<WebRoute>> OpenAIProtocol::routes() {
  // Each handler holds a shared_ptr to the protocol, which therefore lives as long as its routes'
  // handlers do. shared_from_this needs the protocol to be owned by a shared_ptr already.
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
  // Searched from the end, so the last system message wins and earlier ones are ignored. Without
  // one the prompt is empty.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "system") return contentText(it->content);
  }
  return {};
}

// Joins the user messages in order with nothing between them, so "Hi" and "Bob" give "HiBob";
// messages of other roles are left out.
std::string OpenAIProtocol::userPrompt(const std::vector<ChatMessage>& messages) {
  std::string prompt;
  for (const auto& message : messages) {
    if (message.role == "user") prompt += contentText(message.content);
  }
  return prompt;
}

// Returns null once the module is gone, since module_ does not keep it alive; callers test the
// result and skip logging.
std::shared_ptr<LogManager> OpenAIProtocol::currentLogManager() const {
  auto module = module_.lock();
  return module ? module->logManager() : nullptr;
}

boost::asio::awaitable<http::Response> OpenAIProtocol::chatCompletions(http::Request request) {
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

  if (auto logManager = currentLogManager()) {
    logManager->log(answer, kLogSource, LogLevel::info, halvex::Uuid::random());
  }
  co_return response;
}

namespace {

// The provider's turn with the handlers that feed the queue. Built outside the
// coroutine below: g++ 12 destroys closures that are temporaries of a co_await
// expression twice, which would release the shared state twice.
boost::asio::awaitable<void> startTurn(const std::shared_ptr<StreamState>& state,
                                       std::string systemPrompt, std::string userPrompt) {
  // Each handler captures its own copy of the shared_ptr, so the state lives as long as a handler
  // does, whatever becomes of the reference passed in.
  return state->protocol->llmProvider()->streamChat(
      state->model, std::move(systemPrompt), std::move(userPrompt),
      [state](const LLMChatRole& role) -> boost::asio::awaitable<void> {
        state->queue->add(StreamEvent::data(state->chunk({{"role", role.roleName()}})));
        if (auto logManager = state->protocol->currentLogManager()) {
          // Opens an empty entry under logId, which the next handler appends to and produce
          // finishes. StandardErrorLogEcho holds back an entry that starts empty, so the answer is
          // echoed as one line rather than piece by piece.
          logManager->log("", kLogSource, LogLevel::info, state->logId);
        }
        co_return;
      },
      [state](const std::string& piece) -> boost::asio::awaitable<void> {
        state->queue->add(StreamEvent::data(state->chunk({{"content", piece}})));
        if (auto logManager = state->protocol->currentLogManager()) {
          logManager->append(piece, state->logId);
        }
        co_return;
      },
      [state]() -> boost::asio::awaitable<void> {
        // The stop chunk has to be queued before close(), because the queue takes nothing
        // afterwards.
        state->queue->add(StreamEvent::data(state->chunk({}, true)));
        state->close();
        state->completed = true;
        co_return;
      });
}

// Runs one streamed turn into the queue; always closes the stream.
boost::asio::awaitable<void> produce(std::shared_ptr<StreamState> state, std::string systemPrompt,
                                     std::string userPrompt) {
  std::exception_ptr failure;
  try {
    auto turn = startTurn(state, std::move(systemPrompt), std::move(userPrompt));
    co_await std::move(turn);
  } catch (...) {
    // Kept instead of rethrown so that the steps below still run; without them the client would
    // get neither an error event nor an end of the body.
    failure = std::current_exception();
  }
  // completed is also false when the provider returns normally without calling its last handler;
  // failure is then null and the 502 form is used.
  if (!state->completed) {
    // The status went out long ago; the error event is the only way the client
    // can tell a failed answer from a complete one.
    http::ErrorResponse error =
        failure
            ? gatewayErrorResponse(failure)
            : http::ErrorResponse{status::bad_gateway, "The answer ended before it was complete.",
                                  "upstream_error", std::nullopt, std::nullopt};
    state->queue->add(StreamEvent::data("data: " + error.body() + "\n\n"));
    state->close();
  }
  // Runs after success and failure alike, so a partial answer's log entry is closed too.
  if (auto logManager = state->protocol->currentLogManager()) logManager->finishEntry(state->logId);
}

}  // namespace

boost::asio::awaitable<http::Response> OpenAIProtocol::streamCompletion(
    ChatCompletionRequest request) {
  http::Response response(status::ok);
  response.headers().set(field::content_type, "text/event-stream");
  response.headers().set(field::cache_control, "no-cache");
  response.headers().set(field::connection, "keep-alive");

  auto queue = std::make_shared<StreamEventQueue>();
  response.setStreamBody([queue](std::shared_ptr<http::BodyStreamWriter> writer) {
    queue->attach(std::move(writer));
  });

  auto state = std::make_shared<StreamState>();
  state->protocol = shared_from_this();
  state->queue = queue;
  state->model = request.model;
  state->logId = halvex::Uuid::random();
  state->chunkId = "chatcmpl-" + halvex::Uuid::random().uuidString();
  state->created = secondsSince1970();

  // Nothing keeps this task and the client's departure does not stop it.
  boost::asio::co_spawn(
      co_await boost::asio::this_coro::executor,
      produce(state, systemPrompt(request.messages), userPrompt(request.messages)),
      boost::asio::detached);
  co_return response;
}

boost::asio::awaitable<http::Response> OpenAIProtocol::listModels(http::Request) {
  // The compact text a tree of json::objects would serialise to, written directly: the
  // list is built afresh on every request, and the tree's many small allocations halved
  // the requests per second the endpoint could answer.
  std::string body;
  body.reserve(1536);
  body += R"({"object":"list","data":[)";
  bool first = true;
  for (const auto& model : bedrock::availableModels()) {
    if (!first) body += ',';
    first = false;
    body += R"({"id":)";
    // Serialising the id adds its quotes and escapes quotes and backslashes inside it. Models "a"
    // and "b" give two objects with one comma between them, and an empty catalogue gives
    // "data":[].
    body += json::serialize(json::string_view(model->modelId()));
    body += R"(,"object":"model","owned_by":"AWS Bedrock"})";
  }
  body += "]}";
  co_return http::Response::json(status::ok, std::move(body));
}

}  // namespace velkora

#include "velkora/openai/StreamedAnswer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include "velkora/http/Abort.h"
#include "velkora/openai/GatewayErrorResponse.h"

namespace velkora {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using boost::beast::http::status;

constexpr const char* kLogSource = "OpenAIProtocol";
constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";

std::string event(std::string_view json) {
  std::string text;
  text.reserve(json.size() + 8);
  text += "data: ";
  text += json;
  text += "\n\n";
  return text;
}

}  // namespace

StreamedAnswer::StreamedAnswer(std::shared_ptr<LLMModelProvider> llmProvider,
                               std::shared_ptr<StreamRegistry> streams,
                               std::weak_ptr<LogProvider> logs, std::string model,
                               std::int64_t created)
    : llmProvider_(std::move(llmProvider)),
      streams_(std::move(streams)),
      logs_(std::move(logs)),
      model_(std::move(model)),
      chunkId_("chatcmpl-" + halvex::Uuid::random().uuidString()),
      created_(created),
      chunkPrefix_(chunkPrefix(chunkId_, created_, model_)) {}

// Every chunk of the answer shares its id, time and model, so the text up to its delta is
// written once; a piece then costs one escaped string and one allocation instead of a
// JSON tree. The text is exactly what serialising the whole object would give.
std::string StreamedAnswer::chunkPrefix(const std::string& chunkId, std::int64_t created,
                                        const std::string& model) {
  json::object object;
  object["id"] = chunkId;
  object["object"] = "chat.completion.chunk";
  object["created"] = created;
  object["model"] = model;
  std::string text = json::serialize(object);
  text.pop_back();  // the closing brace; the choices follow
  return "data: " + text + R"(,"choices":[{"index":0,"delta":)";
}

std::string StreamedAnswer::chunk(std::string_view deltaKey, std::string_view deltaText) const {
  const std::string escaped = json::serialize(json::string_view(deltaText));
  std::string text;
  text.reserve(chunkPrefix_.size() + deltaKey.size() + escaped.size() + 16);
  text += chunkPrefix_;
  text += "{\"";
  text += deltaKey;
  text += "\":";
  text += escaped;
  text += "}}]}\n\n";
  return text;
}

std::string StreamedAnswer::finalChunk() const {
  return chunkPrefix_ + R"({},"finish_reason":"stop"}]})" + "\n\n";
}

asio::awaitable<void> StreamedAnswer::open(std::string systemPrompt, std::string userPrompt) {
  executor_ = co_await asio::this_coro::executor;
  openSignal_.emplace(executor_, asio::steady_timer::time_point::max());
  std::weak_ptr<StreamedAnswer> weak = weak_from_this();
  // Weak: neither the writer nor the registry keeps the answer alive.
  writer_->onShutdown([weak] {
    if (auto self = weak.lock()) self->stopForShutdown();
  });
  registration_ = streams_->add([weak] {
    if (auto self = weak.lock()) self->stopForShutdown();
  });
  asio::co_spawn(executor_, produce(std::move(systemPrompt), std::move(userPrompt)),
                 asio::bind_cancellation_slot(cancelTurn_.slot(),
                                              [self = shared_from_this()](std::exception_ptr) {}));

  while (!begun_ && !failureBeforeBegin_) {
    auto [ec] = co_await openSignal_->async_wait(asio::as_tuple(asio::use_awaitable));
    if (begun_ || failureBeforeBegin_) break;
    if (ec == asio::error::operation_aborted) {
      // Our own caller was cancelled (the client left, the server closed): nobody will
      // read this answer.
      cancel();
      throw boost::system::system_error(ec);
    }
  }
  if (failureBeforeBegin_) std::rethrow_exception(failureBeforeBegin_);
}

void StreamedAnswer::begin() {
  if (begun_) return;
  begun_ = true;
  openSignal_->cancel();
}

void StreamedAnswer::stopForShutdown() {
  stopping_ = true;
  cancel();
}

void StreamedAnswer::cancel() {
  asio::post(executor_, [self = shared_from_this()] {
    if (!self->ended_) self->cancelTurn_.emit(asio::cancellation_type::terminal);
  });
}

// Built outside the coroutine below: g++ 12 destroys closures that are temporaries of a
// co_await expression twice, which would release the shared state twice.
asio::awaitable<void> StreamedAnswer::startTurn(std::string systemPrompt, std::string userPrompt) {
  auto self = shared_from_this();
  return llmProvider_->streamChat(
      model_, std::move(systemPrompt), std::move(userPrompt),
      [self](const LLMChatRole& role) -> asio::awaitable<void> {
        self->begin();
        self->writer_->write(self->chunk("role", role.roleName()));
        if (auto logManager = currentLogManager(self->logs_))
          logManager->log("", kLogSource, LogLevel::info, self->logId_);
        co_return;
      },
      [self](const std::string& piece) -> asio::awaitable<void> {
        self->begin();
        self->writer_->write(self->chunk("content", piece));
        if (auto logManager = currentLogManager(self->logs_))
          logManager->append(piece, self->logId_);
        co_return;
      },
      [self]() -> asio::awaitable<void> {
        self->begin();
        self->writer_->write(self->finalChunk());
        self->writer_->write(std::string(kDoneEvent));
        self->writer_->end();
        self->completed_ = true;
        co_return;
      });
}

asio::awaitable<void> StreamedAnswer::produce(std::string systemPrompt, std::string userPrompt) {
  std::exception_ptr failure;
  try {
    auto turn = startTurn(std::move(systemPrompt), std::move(userPrompt));
    co_await std::move(turn);
  } catch (...) {
    failure = std::current_exception();
  }
  ended_ = true;
  if (!begun_) {
    failureBeforeBegin_ =
        failure ? failure
                : std::make_exception_ptr(http::Abort(
                      status::bad_gateway, "The answer ended before it began.", "upstream_error"));
    openSignal_->cancel();
    streams_->remove(*registration_);
    co_return;
  }
  if (!completed_) {
    // The status went out long ago; the error event is the only way the client can tell
    // a failed answer from a complete one.
    http::ErrorResponse error =
        stopping_ ? http::ErrorResponse{status::service_unavailable,
                                        "The server is shutting down; the answer was cut short.",
                                        "server_error", std::nullopt, "server_shutting_down"}
        : failure
            ? gatewayErrorResponse(failure)
            : http::ErrorResponse{status::bad_gateway, "The answer ended before it was complete.",
                                  "upstream_error", std::nullopt, std::nullopt};
    writer_->write(event(error.body()));
    writer_->write(std::string(kDoneEvent));
    writer_->end();
  }
  if (auto logManager = currentLogManager(logs_)) logManager->finishEntry(logId_);
  // Last: a stopping server waits for this, and the entry is whole by then.
  streams_->remove(*registration_);
}

}  // namespace velkora

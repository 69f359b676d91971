#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/core/Uuid.h"
#include "velkora/http/BodyStreamWriter.h"
#include "velkora/log/LogProvider.h"
#include "velkora/provider/LLMModelProvider.h"
#include "velkora/server/StreamRegistry.h"

namespace velkora {

// One streamed chat answer from its start to its end, and the one owner of what it
// needs: the body writer (the answer's only queue, unbounded), the producing turn, and
// the id, time and model that every chunk carries.
//
// Life: open() starts the turn and completes once the answer has begun (the provider
// delivered its first event), or throws the turn's failure when it ended before that;
// nothing has been written then, so the caller answers the failure as a whole request.
// Once open, the turn writes its chunks and ends the body with "data: [DONE]", an error
// event first when it failed. A client that leaves does not stop the turn; a server
// that shuts down cancels it: through the writer (BodyStreamWriter::onShutdown) while
// the client is there, and through the StreamRegistry it is given, where the turn is
// registered while it runs, whether the client is there or not; the body then ends with
// an error event saying so and "data: [DONE]". A caller of open() that is cancelled
// before the answer began cancels the turn as well.
//
// Thread safety: open() and the turn run on the executor open() is awaited on (the
// request's strand); writer() may be read from any thread.
class StreamedAnswer : public std::enable_shared_from_this<StreamedAnswer> {
 public:
  // The turn asks `llmProvider` for the answer of `model` and registers in `streams`; the
  // answer is logged (source "OpenAIProtocol") to the manager `logs` holds at each step,
  // if any, and `logs` is not kept alive. Every chunk carries `created` (seconds since
  // 1970). Starts nothing.
  StreamedAnswer(std::shared_ptr<LLMModelProvider> llmProvider,
                 std::shared_ptr<StreamRegistry> streams, std::weak_ptr<LogProvider> logs,
                 std::string model, std::int64_t created);

  boost::asio::awaitable<void> open(std::string systemPrompt, std::string userPrompt);
  const std::shared_ptr<http::BodyStreamWriter>& writer() const { return writer_; }

 private:
  boost::asio::awaitable<void> startTurn(std::string systemPrompt, std::string userPrompt);
  boost::asio::awaitable<void> produce(std::string systemPrompt, std::string userPrompt);
  // Marks the answer begun and wakes open().
  void begin();
  // Cancels the turn from any thread.
  void cancel();
  // Cancels the turn because the server stops.
  void stopForShutdown();
  // The event text of every chunk up to its choice's delta.
  static std::string chunkPrefix(const std::string& chunkId, std::int64_t created,
                                 const std::string& model);
  // One "chat.completion.chunk" event whose single choice's delta is {deltaKey: deltaText}.
  std::string chunk(std::string_view deltaKey, std::string_view deltaText) const;
  // The last chunk: an empty delta and the finish reason.
  std::string finalChunk() const;

  const std::shared_ptr<LLMModelProvider> llmProvider_;
  const std::shared_ptr<StreamRegistry> streams_;
  const std::weak_ptr<LogProvider> logs_;
  const std::shared_ptr<http::BodyStreamWriter> writer_ =
      std::make_shared<http::BodyStreamWriter>();
  const std::string model_;
  const std::string chunkId_;
  const std::int64_t created_;
  const std::string chunkPrefix_;
  const halvex::Uuid logId_ = halvex::Uuid::random();

  // Touched only on the turn's executor.
  boost::asio::any_io_executor executor_;
  std::optional<boost::asio::steady_timer> openSignal_;
  boost::asio::cancellation_signal cancelTurn_;
  std::optional<StreamRegistry::Id> registration_;
  bool begun_ = false;
  bool completed_ = false;
  bool ended_ = false;
  std::exception_ptr failureBeforeBegin_;
  std::atomic<bool> stopping_{false};
};

}  // namespace velkora

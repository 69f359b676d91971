/*
 * Turns the pieces of a streamed HTTP body into conversation events, one per call. The work is in
 * pull(), which takes frames from decoder_ until it has none ready, then reads more of the body
 * and feeds it in. An event stored in pending_ by prefetch() is handed out by next() before
 * anything else is read. Both paths share finished_, which stays set after the end or a failure.
 */
#include "velkora/bedrock/ConverseEventStream.h"

#include <utility>

#include "velkora/bedrock/BedrockError.h"

namespace velkora::bedrock {

using halvex::net::HttpError;

ConverseEventStream::ConverseEventStream(std::unique_ptr<halvex::net::HttpStream> body,
                                         SecretValues secrets)
    : body_(std::move(body)), secrets_(std::move(secrets)) {}

boost::asio::awaitable<void> ConverseEventStream::prefetch() { pending_ = co_await pull(); }

boost::asio::awaitable<std::optional<ConverseStreamEvent>> ConverseEventStream::next() {
  if (pending_) {
    std::optional<ConverseStreamEvent> event = std::move(pending_);
    pending_.reset();
    co_return event;
  }
  if (finished_) co_return std::nullopt;
  try {
    co_return co_await pull();
  } catch (const HttpError& error) {
    // Cancellation keeps its own type, so the caller can tell it from a broken transfer.
    if (error.kind() == HttpError::Kind::cancelled) throw;
    throw BedrockError::transport(std::string("The stream from Bedrock broke off: ") + error.what())
        .withoutValues(secrets_);
  }
}

boost::asio::awaitable<std::optional<ConverseStreamEvent>> ConverseEventStream::pull() {
  if (finished_) co_return std::nullopt;
  // Whatever goes wrong below ends the stream for good: a desynchronised body
  // cannot be trusted again.
  finished_ = true;
  try {
    for (;;) {
      std::optional<EventStreamMessage> frame;
      try {
        // Buffered frames are drained before the next read, since one piece may hold several
        // frames or only part of one.
        frame = decoder_.next();
      } catch (const EventStreamError& error) {
        throw BedrockError::transport(std::string("Malformed event stream from Bedrock: ") +
                                      error.what());
      }
      if (frame) {
        std::optional<ConverseStreamEvent> event = converseStreamEvent(*frame);
        if (!event) continue;
        if (std::holds_alternative<MessageStopEvent>(*event)) sawMessageStop_ = true;
        // Reached only with an event in hand, so an exception or the normal end leaves the flag
        // set.
        finished_ = false;
        co_return event;
      }
      std::optional<std::string> piece = co_await body_->read();
      if (piece) {
        decoder_.feed(*piece);
        continue;
      }
      try {
        decoder_.finish();
      } catch (const EventStreamError& error) {
        throw BedrockError::transport(
            std::string("The stream from Bedrock ended inside a frame: ") + error.what());
      }
      // Tested at the end of the body rather than on messageStop, because a metadata event may
      // still follow it.
      if (!sawMessageStop_) {
        throw BedrockError::transport(
            "The stream from Bedrock ended before messageStop: the answer is incomplete");
      }
      co_return std::nullopt;
    }
  } catch (const BedrockError& error) {
    // An exception frame may quote the request's credentials in any shape.
    throw error.withoutValues(secrets_);
  }
}

}  // namespace velkora::bedrock

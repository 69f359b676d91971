#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "halvex/net/HttpClient.h"
#include "velkora/bedrock/ConverseStreamEvent.h"
#include "velkora/bedrock/CredentialRedaction.h"
#include "velkora/bedrock/EventStream.h"

namespace velkora::bedrock {

// The events of one ConverseStream answer, decoded from its event-stream body as
// the pieces arrive. Owns the transfer: destroying the stream aborts it.
//
// A turn is complete only when `messageStop` arrived; a body that ends without it
// (or in the middle of a frame) fails. Not thread-safe: one reader at a time.
class ConverseEventStream {
 public:
  // `secrets`: the values the request was sent with; no error of the stream carries them.
  explicit ConverseEventStream(std::unique_ptr<halvex::net::HttpStream> body,
                               SecretValues secrets = {});

  // The next event the caller acts on, in arrival order; none once the answer has
  // ended normally. Throws BedrockError for an exception frame, a malformed or
  // truncated body, a body without `messageStop`, or a broken transfer;
  // halvex::net::HttpError (cancelled) when the awaiting coroutine was cancelled.
  // After a throw the stream is finished: later calls answer none.
  boost::asio::awaitable<std::optional<ConverseStreamEvent>> next();

 private:
  friend class BedrockRuntimeClient;

  // Reads ahead to the first event and keeps it for next(), letting transfer
  // failures (halvex::net::HttpError) through unconverted so that the caller can
  // decide to try the whole call again while nothing has been handed out.
  boost::asio::awaitable<void> prefetch();
  boost::asio::awaitable<std::optional<ConverseStreamEvent>> pull();

  std::unique_ptr<halvex::net::HttpStream> body_;
  SecretValues secrets_;
  EventStreamDecoder decoder_;
  std::optional<ConverseStreamEvent> pending_;
  bool sawMessageStop_ = false;
  bool finished_ = false;
};

}  // namespace velkora::bedrock

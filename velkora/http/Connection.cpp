#include "velkora/http/Connection.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <limits>
#include <string_view>

#include "velkora/http/BodyStreamWriter.h"
#include "velkora/http/LoopbackGuard.h"
#include "velkora/http/RequestFraming.h"
#include "velkora/http/ResponseHead.h"
#include "velkora/http/ServerContext.h"

namespace velkora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kUnbounded = std::numeric_limits<std::ptrdiff_t>::max();

ErrorResponse clientError(bhttp::status status, std::string message) {
  return ErrorResponse{status, std::move(message), "", std::nullopt, std::nullopt};
}

bool isMalformed(const beast::error_code& ec) {
  // A peer that stops mid-request has gone away; anything else the parser rejects was
  // sent wrong.
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// A whole answer as one write: its head (kept in `head`) and, unless it answers HEAD, its
// body, with the Content-Length of that body either way.
std::array<asio::const_buffer, 2> wholeAnswer(Response::Message& message, bool headOnly,
                                              std::string& head) {
  message.prepare_payload();
  head = responseHead(message);
  return {asio::buffer(head), headOnly ? asio::const_buffer() : asio::buffer(message.body())};
}

// A chunked body's parser leaves unparsed only a line it has not seen the end of, or,
// once the last chunk's line has ended, the trailer section after it (a chunk's data
// ends in CRLF, which the parser reads with the next line).
bool lastChunkPending(const beast::flat_buffer& buffer) {
  std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  return pending.find("\r\n") != std::string_view::npos;
}

bool startsWithLineEnd(const beast::flat_buffer& buffer) {
  std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
  return pending.starts_with("\r\n");
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerContext> context, tcp::socket socket)
    : context_(std::move(context)),
      socket_(std::move(socket)),
      deadline_(socket_.get_executor(), *this, &Connection::onDeadline) {}

void Connection::start() {
  if (!context_->add(shared_from_this())) {
    beast::error_code ignored;
    socket_.close(ignored);
    return;
  }
  auto self = shared_from_this();
  asio::co_spawn(socket_.get_executor(), run(),
                 asio::bind_cancellation_slot(cancel_.slot(), [self](std::exception_ptr error) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       self->context_->logger.log(Logger::Level::debug,
                                                  std::string("Connection ended: ") + e.what());
                     } catch (...) {
                     }
                   }
                   self->closeOnLoop();
                   self->context_->remove(self.get());
                 }));
}

void Connection::close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeOnLoop(); });
}

void Connection::drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->draining_ = true;
    // Between requests nothing is lost by closing; an answer under way is let finish.
    if (!self->busy_) self->closeOnLoop();
  });
}

void Connection::endStream() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->writer_) self->writer_->shutdown();
  });
}

void Connection::onDeadline() {
  if (closed_ || !deadline_.checkPassed()) return;
  beast::error_code ignored;
  socket_.cancel(ignored);
}

// While a handler works, nothing else is read from the client; what arrives then is
// either the next pipelined request, kept for the parser, or the client's departure.
// A read is queued rather than a wait for readiness: the socket's readiness is watched
// already, so queueing the read costs no system call.
void Connection::watchForDeparture() {
  constexpr std::size_t kWatchBytes = 1024;
  watching_ = true;
  socket_.async_read_some(buffer_.prepare(kWatchBytes),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->watching_ = false;
                            self->buffer_.commit(n);
                            if (ec == asio::error::operation_aborted || self->closed_) return;
                            // The end of the stream: the client has gone, or
                            // half-closed after its request.
                            if (ec || n == 0) self->closeOnLoop();
                          });
}

void Connection::closeOnLoop() {
  if (!closed_) {
    closed_ = true;
    cancel_.emit(asio::cancellation_type::terminal);
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    deadline_.cancel();
  }
  if (writer_) {
    writer_->close();
    writer_.reset();
  }
}

asio::awaitable<void> Connection::run() {
  beast::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  while (!closed_ && !draining_ && co_await serveOne()) {
    // A large body grew the buffer; an idle connection should not keep that memory.
    if (buffer_.size() == 0 && buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
  }
}

asio::awaitable<bool> Connection::serveOne() {
  const ServerConfiguration& configuration = context_->configuration;
  busy_ = false;
  deadline_.expiresAfter(configuration.readTimeout);
  // What waits unparsed (a head, a chunk line, a trailer section) never grows past the
  // header limit: a read that would grow it further fails instead.
  buffer_.max_size(configuration.headerLimit);
  std::optional<Parser> parser;
  beast::error_code readError;
  for (bool retried = false;; retried = true) {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(configuration.headerLimit));
    parser->body_limit(context_->maxBodySize);
    // A body that arrived with the head is parsed with it: no second read operation.
    parser->eager(true);
    auto [ec, used] = co_await bhttp::async_read_header(socket_, buffer_, *parser, tuple);
    readError = ec;
    // One empty line before the request line is ignored (some clients end a body with an
    // extra one); the parser takes it for a missing method.
    if (retried || ec != bhttp::error::bad_method || used != 0 || !startsWithLineEnd(buffer_))
      break;
    buffer_.consume(2);
  }
  if (readError) {
    co_await refuseUnreadable(*parser, readError);
    co_return false;
  }

  busy_ = true;
  auto& head = parser->get();
  const unsigned version = head.version();
  const bool headOnly = head.method() == bhttp::verb::head;
  std::optional<ErrorResponse> refusal = takeOriginForm(head, context_->port);
  if (!refusal) refusal = checkLoopbackRequest(head.base(), version, context_->port);
  if (!refusal && head.count(bhttp::field::transfer_encoding) != 0)
    refusal = checkTransferCoding(head.base());
  if (refusal) {
    co_await refuse(*refusal, version, headOnly);
    co_return false;
  }

  if (!parser->is_done()) {
    // HTTP/1.0 has no interim answers: such a client takes one for the final answer.
    if (version >= 11 && beast::iequals(head[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(goAhead), tuple);
      if (ec) co_return false;
    }
    // A body of known length leaves nothing unparsed between reads; it is read in pieces
    // as large as arrive.
    if (!parser->chunked()) buffer_.max_size(kUnbounded);
    auto [bodyError, bodyBytes] = co_await bhttp::async_read(socket_, buffer_, *parser, tuple);
    if (bodyError) {
      co_await refuseUnreadable(*parser, bodyError);
      co_return false;
    }
  }
  buffer_.max_size(kUnbounded);

  // An HTTP/1.0 sender knows no transfer codings: whatever put one on the message may
  // have kept part of it back, and those bytes must not be read as the next request.
  const bool framingTrusted = version >= 11 || head.count(bhttp::field::transfer_encoding) == 0;
  Request request(parser->release());
  const bool keepAlive = request.message().keep_alive() && framingTrusted && !draining_;
  deadline_.expiresNever();
  watchForDeparture();
  Response response = co_await dispatch(std::move(request));
  if (watching_) {
    beast::error_code ignored;
    socket_.cancel(ignored);
    // The cancelled read completes through the loop's queue, in order: let it run
    // before the buffer it was given is used again.
    co_await asio::post(socket_.get_executor(), asio::use_awaitable);
  }
  if (closed_) co_return false;
  if (response.isStreamed()) co_return co_await writeStream(response, version, keepAlive, headOnly);
  co_return co_await writeWhole(response, version, keepAlive, headOnly);
}

asio::awaitable<void> Connection::refuseUnreadable(Parser& parser, const beast::error_code& error) {
  std::optional<ErrorResponse> answer;
  if (error == bhttp::error::body_limit) {
    answer = clientError(bhttp::status::payload_too_large,
                         "Request body too large: the limit is " +
                             std::to_string(context_->maxBodySize) + " bytes.");
  } else if (error == bhttp::error::header_limit ||
             (error == bhttp::error::buffer_overflow && !parser.is_header_done())) {
    answer = clientError(bhttp::status::request_header_fields_too_large,
                         "Request header fields too large.");
  } else if (error == bhttp::error::buffer_overflow) {
    answer = lastChunkPending(buffer_) ? clientError(bhttp::status::request_header_fields_too_large,
                                                     "Request trailer fields too large.")
                                       : clientError(bhttp::status::bad_request,
                                                     "Malformed request: chunk line too long.");
  } else if (isMalformed(error)) {
    answer = clientError(bhttp::status::bad_request, "Malformed request: " + error.message());
  }
  if (!answer) co_return;  // the client went away
  const bool headOnly = parser.get().method() == bhttp::verb::head;
  const unsigned version = parser.get().version();
  // What was collected of a refused body is let go before the answer goes out, not held
  // while the client is given time to read it.
  parser.release();
  co_await refuse(*answer, version, headOnly);
}

asio::awaitable<Response> Connection::dispatch(Request request) {
  auto match = context_->routes.find(request.method(), request.path());
  if (!match.route) {
    const std::string what = "(" + std::string(bhttp::to_string(request.method())) + " " +
                             std::string(request.path()) + ")";
    if (!match.pathKnown)
      co_return clientError(bhttp::status::not_found, "Invalid URL " + what).toResponse();
    Response response =
        clientError(bhttp::status::method_not_allowed, "Method not allowed " + what).toResponse();
    response.headers().set(bhttp::field::allow, match.allowed);
    co_return response;
  }
  std::exception_ptr failure;
  try {
    co_return co_await match.route->handler(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelled because the client left or the server closed: nobody to answer.
  if (closed_) co_return Response(bhttp::status::service_unavailable);
  co_return context_->errorFor(failure).toResponse();
}

asio::awaitable<bool> Connection::writeWhole(Response& response, unsigned version, bool keepAlive,
                                             bool headOnly) {
  auto& message = response.message();
  message.version(version);
  message.keep_alive(keepAlive && !draining_);
  deadline_.expiresAfter(context_->configuration.writeTimeout);
  std::string head;
  auto [ec, n] = co_await asio::async_write(socket_, wholeAnswer(message, headOnly, head), tuple);
  co_return !ec && keepAlive && !draining_;
}

asio::awaitable<bool> Connection::writeStream(Response& response, unsigned version, bool keepAlive,
                                              bool headOnly) {
  // HTTP/1.0 has no chunks: the body runs until the connection closes.
  const bool chunked = version >= 11;
  auto& message = response.message();
  message.version(version);
  message.body().clear();
  // Beast drops "Connection: keep-alive" as redundant in HTTP/1.1; a handler that names it
  // (an event stream does) still gets it on the wire while the connection stays open.
  const bool namesKeepAlive =
      boost::beast::iequals(message[bhttp::field::connection], "keep-alive");
  message.keep_alive(chunked && keepAlive);
  if (namesKeepAlive && chunked && keepAlive) message.set(bhttp::field::connection, "keep-alive");
  if (chunked)
    message.chunked(true);
  else
    message.erase(bhttp::field::content_length);

  std::shared_ptr<BodyStreamWriter> writer = response.streamWriter();
  if (headOnly) {
    // The head the stream would have, without its body: its producer learns the stream
    // is closed and stops.
    writer->close();
    deadline_.expiresAfter(context_->configuration.writeTimeout);
    const std::string head = responseHead(message);
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(head), tuple);
    co_return !ec && chunked && keepAlive && !draining_;
  }
  writer->bind(socket_.get_executor());
  writer_ = writer;
  if (context_->streamsEnding) writer->shutdown();

  // Every write gets the whole deadline: it measures how long the client accepts nothing,
  // not how long a large backlog takes to leave.
  const auto timeout = context_->configuration.writeTimeout;
  deadline_.expiresAfter(timeout);
  // The head leaves with the first pieces when they are already queued (a streamed answer
  // has begun by the time its head is written): one write less per stream.
  std::string head = responseHead(message);
  if (!writer->ready()) {
    auto [headError, headBytes] = co_await asio::async_write(socket_, asio::buffer(head), tuple);
    if (headError) co_return false;
    head.clear();
  }

  static constexpr std::string_view crlf = "\r\n";
  static constexpr std::string_view lastChunk = "0\r\n\r\n";
  constexpr std::size_t kWindow = 64;  // as many as one writev() takes here
  std::vector<std::string> sizes;
  std::vector<asio::const_buffer> buffers;
  std::vector<asio::const_buffer> window;
  for (;;) {
    BodyStreamWriter::Batch batch = co_await writer->take();
    if (batch.closed) co_return false;
    sizes.clear();
    buffers.clear();
    if (!head.empty()) buffers.push_back(asio::buffer(head));
    // Reserved up front: the buffers point into these strings, which must not move.
    sizes.reserve(batch.pieces.size());
    for (const auto& piece : batch.pieces) {
      if (chunked) {
        sizes.push_back(chunkSizeLine(piece.size()));
        buffers.push_back(asio::buffer(sizes.back()));
      }
      buffers.push_back(asio::buffer(piece));
      if (chunked) buffers.push_back(asio::buffer(crlf));
    }
    if (batch.ended && chunked) buffers.push_back(asio::buffer(lastChunk));
    // Written a window at a time: an operation copies its buffer sequence, and a large
    // backlog is hundreds of thousands of buffers.
    std::size_t next = 0;  // the first buffer not yet wholly sent
    std::size_t sentOfNext = 0;
    while (next < buffers.size()) {
      window.clear();
      for (std::size_t i = next; i < buffers.size() && window.size() < kWindow; ++i)
        window.push_back(buffers[i]);
      window.front() += sentOfNext;
      deadline_.expiresAfter(timeout);
      auto [ec, n] = co_await socket_.async_write_some(window, tuple);
      if (ec) {
        if (deadline_.expired())
          context_->logger.log(Logger::Level::info, "A streaming client accepted nothing for " +
                                                        std::to_string(timeout.count()) +
                                                        " ms; its stream was closed");
        // The pieces taken but not sent are this stream's backlog as much as those
        // still queued; the writer accounts for both when it lets go of them.
        std::size_t unsent = 0;
        for (std::size_t i = next; i < buffers.size(); ++i) unsent += buffers[i].size();
        std::vector<std::string>().swap(batch.pieces);
        std::vector<std::string>().swap(sizes);
        std::vector<asio::const_buffer>().swap(buffers);
        writer_.reset();
        writer->close(unsent);
        co_return false;
      }
      for (n += sentOfNext, sentOfNext = 0; next < buffers.size() && n >= buffers[next].size();
           ++next)
        n -= buffers[next].size();
      sentOfNext = n;
    }
    head.clear();
    if (batch.ended) break;
  }
  writer_.reset();
  co_return chunked&& keepAlive && !draining_;
}

asio::awaitable<void> Connection::refuse(const ErrorResponse& error, unsigned version,
                                         bool headOnly) {
  Response response = error.toResponse();
  auto& message = response.message();
  message.version(version == 10 ? 10 : 11);
  message.keep_alive(false);
  deadline_.expiresAfter(context_->configuration.readTimeout);
  std::string head;
  auto [ec, n] = co_await asio::async_write(socket_, wholeAnswer(message, headOnly, head), tuple);
  if (ec) co_return;

  // Closing with unread request bytes makes the kernel reset the connection, which can
  // destroy the answer before the client reads it; so stop sending, and drain what the
  // client is still sending for a short while.
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_.expiresAfter(std::chrono::seconds(2));
  std::array<char, 16 * 1024> sink;
  for (;;) {
    auto [readError, read] = co_await socket_.async_read_some(asio::buffer(sink), tuple);
    if (readError) break;
  }
}

}  // namespace velkora::http

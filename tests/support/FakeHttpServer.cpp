/*
 * Runs a scripted HTTP/1.1 server for a client under test. The acceptor hands each connection to
 * serve() on its own thread, which loops: parse a request, record it, ask the handler for a reply,
 * write that reply. The record is shared between these threads and the test, so a mutex guards it,
 * but the handler runs outside that lock. Stopping the acceptor shuts the sockets down, so blocked
 * reads fail and the loops end.
 */
#include "tests/support/FakeHttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "halvex/core/AsciiCase.h"

namespace velkora::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

}  // namespace

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (halvex::equalsIgnoringAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler)
    : handler_(std::move(handler)), acceptor_([this](int fd, int) { serve(fd); }) {}

FakeHttpServer::~FakeHttpServer() { acceptor_.stop(); }

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHttpServer::connectionsAccepted() const { return acceptor_.connectionsAccepted(); }

bool FakeHttpServer::waitForClosedConnections(int count, std::chrono::milliseconds limit) const {
  return acceptor_.waitForClosedConnections(count, limit);
}

void FakeHttpServer::serve(int fd) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd, error);
  // Lives as long as the connection: a read may already take in the start of the next request,
  // which the next round must find here.
  boost::beast::flat_buffer buffer;
  try {
    for (;;) {
      // A parser handles a single message, so every round needs a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser);
      auto& message = parser.get();
      FakeHttpRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      {
        // Recorded before the handler runs, so a test sees the request even if its reply is
        // delayed or withheld. The lock ends here so that a blocking handler does not block
        // requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      FakeHttpReply reply = handler_(request);
      if (reply.closeWithoutReply) break;
      if (reply.delay.count() > 0 && !acceptor_.sleepUnlessStopped(reply.delay)) break;

      http::response<http::empty_body> head(static_cast<http::status>(reply.status), 11);
      // set() replaces, so a name listed twice keeps its last value.
      for (const auto& [name, value] : reply.headers) head.set(name, value);
      head.keep_alive(message.keep_alive());
      if (reply.pieces.empty()) {
        http::response<http::string_body> whole(std::move(head));
        whole.body() = reply.body;
        whole.prepare_payload();
        http::write(socket, whole);
      } else {
        // Only the head goes through the serializer; the chunks are written by hand so that
        // beforePiece can run between them.
        head.chunked(true);
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket, serializer);
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
          if (reply.beforePiece) reply.beforePiece(i);
          asio::write(socket, http::make_chunk(asio::buffer(reply.pieces[i])));
        }
        if (reply.breakAfterPieces) break;
        asio::write(socket, http::make_chunk_last());
      }
      if (!message.keep_alive() || reply.closeAfterReply) break;
    }
  } catch (const std::exception&) {
    // The client went away or sent something unreadable: the connection ends.
  }
  // The descriptor is the acceptor's to close.
  socket.release(error);
}

}  // namespace velkora::testing

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/net/HttpClient.h"
#include "tests/support/LoopbackAcceptor.h"

namespace velkora::testing {

struct FakeHttpRequest {
  std::string method;
  std::string target;  // as received: origin form, or authority form for CONNECT
  halvex::net::HttpHeaders headers;
  std::string body;

  // The first header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server does with one request.
struct FakeHttpReply {
  int status = 200;
  halvex::net::HttpHeaders headers;
  // Sent with Content-Length when `pieces` is empty.
  std::string body;
  // When not empty: the body is sent chunked, each piece written on its own.
  std::vector<std::string> pieces;
  // Called on the connection's thread before piece i is written; it may block
  // (for example until the test has seen piece i-1 arrive).
  std::function<void(std::size_t)> beforePiece;
  // Waited before the head is written (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // After the pieces, the connection is closed without the closing chunk.
  bool breakAfterPieces = false;
  // The connection is closed as soon as the request has been read.
  bool closeWithoutReply = false;
  // The connection is closed once the reply is sent, although the reply says it stays
  // open (as a server does when its idle time for kept connections runs out).
  bool closeAfterReply = false;
};

// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests.
// Each connection is served on its own thread (keep-alive honoured), and the
// handler may be called concurrently from several of them. The destructor stops
// accepting, shuts every connection down and joins the threads; a handler or
// beforePiece that blocks must be released by the test first.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const noexcept { return acceptor_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Every request received so far, in order of arrival.
  std::vector<FakeHttpRequest> requests() const;
  int connectionsAccepted() const;
  // Blocks until `count` connections have ended (closed by the client or
  // broken while writing); false if that has not happened within `limit`.
  bool waitForClosedConnections(int count,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void serve(int fd);

  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<FakeHttpRequest> requests_;
  // Last: its threads use the members above, so it stops before they go.
  LoopbackAcceptor acceptor_;
};

}  // namespace velkora::testing

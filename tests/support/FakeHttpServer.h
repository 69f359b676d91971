#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvex/net/HttpClient.h"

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

  std::uint16_t port() const noexcept { return port_; }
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
  void acceptLoop();
  void serve(int fd);
  bool sleepUnlessStopped(std::chrono::milliseconds duration);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::set<int> openSockets_;
  std::vector<std::thread> connections_;
  std::vector<FakeHttpRequest> requests_;
  int accepted_ = 0;
  int closed_ = 0;
};

}  // namespace velkora::testing

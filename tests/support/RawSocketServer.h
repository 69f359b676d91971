#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LoopbackAcceptor.h"

namespace velkora::testing {

// A server on 127.0.0.1 (ephemeral port) that writes raw bytes, for clients meeting a
// misbehaving peer: each accepted connection runs the test's script on a thread of its
// own, through a Peer that reads requests and writes whatever the script wants (wrong
// lengths, endless interim answers, a close at the worst moment). The connection is
// closed when the script returns. The destructor shuts every connection down, which
// ends blocked reads and pauses, and joins the threads.
class RawSocketServer {
 public:
  class Peer {
   public:
    // The next request, head and body (by its Content-Length), as received; none once
    // the client has closed the connection or the server stops.
    std::optional<std::string> readRequest();
    // The next request's head only, recorded as a request of its own: for a server that
    // answers without reading the body, which is left unread.
    std::optional<std::string> readHead();
    // False once the client has gone.
    bool send(std::string_view bytes);
    // Waits; false when cut short because the server stops.
    bool pause(std::chrono::milliseconds duration);
    // Drops the connection with a reset (RST) rather than an orderly close, as a
    // crashing server or a middlebox does. Nothing can be sent or read afterwards.
    void reset();
    // 0 for the server's first connection, then 1, 2, ...
    int index() const { return index_; }

   private:
    friend class RawSocketServer;
    Peer(RawSocketServer& server, int fd, int index) : server_(server), fd_(fd), index_(index) {}
    std::optional<std::string> read(bool withBody);
    RawSocketServer& server_;
    int fd_;
    int index_;
    std::string pending_;  // received beyond the last request
  };
  using Script = std::function<void(Peer&)>;

  explicit RawSocketServer(Script script);
  ~RawSocketServer() = default;
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  std::uint16_t port() const noexcept { return acceptor_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // Every request received so far, in order of arrival.
  std::vector<std::string> requests() const;
  int connectionsAccepted() const;
  // Blocks until `count` connections have ended; false if not within `limit`.
  bool waitForClosedConnections(int count,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  // Last: its threads use the members above, so it stops before they go.
  LoopbackAcceptor acceptor_;
};

}  // namespace velkora::testing

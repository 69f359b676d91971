#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace velkora::http {

// A host name (or address) with a port; either may be left to the defaults.
struct HostAddress {
  std::optional<std::string> hostname;
  std::optional<int> port;
};

// A unix-domain socket path. Described for completeness; this framework serves TCP only
// and refuses to start on one.
struct UnixSocketAddress {
  std::string path;
};

using BindAddress = std::variant<HostAddress, UnixSocketAddress>;

// The HTTP server's settings. Value type; read when the application starts serving.
struct ServerConfiguration {
  static constexpr int defaultPort = 8080;

  BindAddress address = HostAddress{"127.0.0.1", defaultPort};
  // The largest request head (request line and headers); larger is answered with 431.
  std::size_t headerLimit = 16 * 1024;
  // A request must arrive in full (head and body) within this time from when the
  // connection starts waiting for it, or the connection is closed. It also bounds how
  // long an idle keep-alive connection is kept.
  std::chrono::milliseconds readTimeout = std::chrono::seconds(60);
  // A client that accepts no byte of an answer for this long is dropped (a streamed
  // body's queue is freed with it). A stream waiting for its producer has no limit.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // A shutdown first lets the answers under way finish for this long; then streams are
  // asked to end (see BodyStreamWriter::onShutdown) and given `shutdownLastWords` to
  // send their last pieces; then whatever is left is closed and its handler cancelled.
  std::chrono::milliseconds shutdownGrace = std::chrono::seconds(10);
  std::chrono::milliseconds shutdownLastWords = std::chrono::seconds(1);

  // "unix:" + path, or hostname (0.0.0.0 when none) + ":" + port (defaultPort when none).
  std::string addressText() const;
};

}  // namespace velkora::http

#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header with this name, compared case-insensitively.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Time allowed to establish the connection: name lookup, connect and TLS handshake
  // together.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  // The transfer fails when no byte arrives for this long while the client waits for
  // one (an answer that trickles in slowly but steadily is not idle).
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // as received, names in their original case
  std::string body;     // empty for streamed responses

  // The first header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// A transport failure: no HTTP status was received (or the body broke off).
// An HTTP error status is not an HttpError; it is an ordinary HttpResponse.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { connect, timeout, transfer, cancelled, invalidRequest };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// A response whose body is read piece by piece as it arrives.
// Destroying it (or the client) aborts the transfer.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  virtual const HttpResponse& head() const = 0;  // status and headers
  // The next piece of the body; none at its end. Throws HttpError when the
  // transfer breaks off or times out. Not to be called concurrently.
  virtual boost::asio::awaitable<std::optional<std::string>> read() = 0;
};

// Outbound HTTP(S) driven by the Asio event loop given at construction: no thread
// per request, no blocking on the loop. TLS peers are always verified;
// HTTPS_PROXY / NO_PROXY are honoured.
//
// Thread safety: send() and open() may be called from any thread of the loop.
// Cancellation through the awaiting coroutine's cancellation slot aborts the
// transfer (HttpError::cancelled).
//
// Connections are kept for reuse; see IdleConnections for how they are looked after
// between transfers. One that the peer has closed, or on which it sent bytes nobody
// asked for, is not used again. A request is sent once: only one whose method is
// idempotent (GET, HEAD, PUT, DELETE, OPTIONS, TRACE) is sent again, on a new
// connection, when a kept connection broke off before any byte of the answer, however
// long the server held the request first. Any other (a POST, a PATCH) is never sent
// twice, on either road: it fails then as a transfer error, since the server may have
// acted on it.
//
// Answers are handed over as the server sent them: no encoding is asked for that the
// caller did not list, and no body is decoded. A head cut short, or whose framing
// (Content-Length, Transfer-Encoding) allows more than one reading of the body's
// length, fails as a transfer error, as does a status line that is not one. Heads are
// held to their limits (ResponseLimits.h) however their bytes arrive. An answer sent
// before the server read all of a request's body is returned (on the proxied road, a
// server that then closes a TLS connection can still make it a failed send).
//
// Failures are HttpError. Their texts name the host (never a path, query or user
// information, nor a proxy's password) and say why: a refused certificate, for one,
// says whether it expired, is not valid yet, names another host or has an untrusted
// issuer. A request that could not go on the wire as written (see HttpUrl::parse and
// checkRequest) is refused as invalidRequest before anything is sent.
class HttpClient {
 public:
  // What the client does with connections kept for reuse while no transfer uses them.
  enum class IdleConnections {
    // Left alone until the next transfer looks at the pool. Nothing stays pending on
    // the loop once the last transfer has ended, so a loop run until it has no more
    // work returns then: for programs that run their loop to completion.
    unwatched,
    // Watched, so that one the peer closes (a server's keep-alive running out) is
    // closed here too within about a second instead of lingering half-closed. The
    // watch is work on the loop: a loop run until it has no more work returns only
    // once the client is destroyed. For long-running services.
    watched,
  };

  virtual ~HttpClient() = default;

  // The whole response, body included.
  virtual boost::asio::awaitable<HttpResponse> send(HttpRequest request) = 0;
  // Completes when the status and headers have arrived; the body follows through read().
  virtual boost::asio::awaitable<std::unique_ptr<HttpStream>> open(HttpRequest request) = 0;

  // The client on `executor` (AsioHttpClient; proxied requests go through libcurl).
  static std::shared_ptr<HttpClient> make(boost::asio::any_io_executor executor,
                                          IdleConnections idle = IdleConnections::unwatched);
  // One such client per executor (each an io_context's own executor). A
  // request runs on the client whose io_context runs the calling thread, so no
  // transfer hops threads; from any other thread the clients take turns.
  static std::shared_ptr<HttpClient> make(
      const std::vector<boost::asio::any_io_executor>& executors,
      IdleConnections idle = IdleConnections::unwatched);
};

}  // namespace halvex::net

#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>

#include "halvex/core/LazyDeadline.h"
#include "halvex/net/HttpUrl.h"
#include "halvex/net/NameLookup.h"

namespace halvex::net {

// One client connection to an origin, plain or TLS, used by one exchange at a time
// and kept for the next while the server allows. The exchange is driven by one
// coroutine (which may resume on any thread of the loop); close(), abandon() and the
// watchdog may act on it from other threads, under the connection's own lock.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  using Outcome = std::tuple<boost::system::error_code, std::size_t>;
  using WholeParser = boost::beast::http::response_parser<boost::beast::http::string_body>;
  using StreamParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

  // `tls` is null for plain HTTP; for https it verifies the peer's certificate chain
  // (the host name is checked per connection). With `keepTimerArmed`, the watchdog's
  // timer is left waiting between exchanges, so that an exchange on a kept
  // connection costs no timer operation; the pending wait is then work on the loop.
  // `lookup` turns the host's name into addresses.
  HttpConnection(boost::asio::any_io_executor executor,
                 std::shared_ptr<boost::asio::ssl::context> tls, bool keepTimerArmed,
                 NameLookup lookup);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Resolves the host, connects and, for https, completes the handshake with the
  // certificate checked against the host, all within `timeout` (a lookup still
  // running then is not waited for). A refused certificate is reported as
  // certificateFailure(), which says why.
  boost::asio::awaitable<boost::system::error_code> connect(const HttpUrl& url,
                                                            Clock::duration timeout);

  // The watchdog of one phase: once no progress() was reported for `quiet`, the
  // operations in progress fail and timedOut() is true. Cheap to keep fed: progress()
  // only moves a deadline; the timer wakes once per `quiet` at most, and waits again
  // only when the deadline has moved.
  void startWatchdog(Clock::duration quiet);
  void progress() noexcept;
  // Before a read that follows a pause of the caller's own (a stream read slowly):
  // the quiet time counts afresh from now, and a watchdog that ran out meanwhile,
  // with nothing to stop, watches again.
  void resumeWatchdog();
  void stopWatchdog();
  bool timedOut() const;

  // Writes a request. One too large to be sure the kernel takes it at once is written
  // while what the peer sends meanwhile is taken in, for a peer may answer before it has
  // read all of it and then read no more: once a final (not 1xx) answer's head has come,
  // or a full buffer of anything, the writing stops with no error and a size short of
  // the whole, and read() parses what came.
  boost::asio::awaitable<Outcome> write(std::array<boost::asio::const_buffer, 2> buffers);

  // How far read() goes: the answer's head; any progress of the body (a piece into
  // a buffer_body's buffer, or its end); the whole answer.
  enum class Until { head, some, done };
  // Parses what is buffered, reading from the socket while the parser needs more.
  // Every read that brings bytes is progress for the watchdog, so a peer that sends
  // slowly but steadily never looks idle. The size is what the parser consumed. A head
  // still to be completed may take no more than `headRoom` bytes in all, however many
  // arrive at once (header_limit otherwise).
  boost::asio::awaitable<Outcome> read(
      boost::beast::http::basic_parser<false>& parser, Until until,
      std::size_t headRoom = std::numeric_limits<std::size_t>::max());
  // Bytes received over the connection's life.
  std::uint64_t received() const noexcept { return received_; }

  // Ends the connection; operations in progress fail with operation_aborted.
  void close();
  // Closes it for its client, which is going away: the exchange on it fails as cancelled.
  void abandon();
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  // Whether everything received has been parsed: bytes left over after an answer
  // belong to nothing asked for.
  bool drained() const { return buffer_.size() == 0; }

  // For a connection waiting unused: false once the peer has closed it or sent what
  // nobody asked for, which makes it useless. Looks without waiting: one
  // non-blocking peek at the socket.
  bool stillQuiet() const;

  // When the connection last finished an exchange.
  Clock::time_point idleSince() const { return idleSince_; }
  void markIdle() { idleSince_ = Clock::now(); }

 private:
  template <typename Operation>
  auto onStream(Operation&& operation);
  template <typename Stream>
  struct AnswerWatch;
  template <typename Stream>
  boost::asio::awaitable<Outcome> watchedWrite(Stream& stream,
                                               std::array<boost::asio::const_buffer, 2> buffers);
  // Room in the buffer for the next read, and the bookkeeping of what it brought.
  boost::asio::mutable_buffer readSpace();
  void took(std::size_t size);
  void stopWatchdogLocked();
  // The watchdog's wake: once the quiet time has run out, the operations in progress fail.
  void onWatchdog();

  boost::asio::any_io_executor executor_;
  std::shared_ptr<boost::asio::ssl::context> tlsContext_;
  mutable boost::asio::ip::tcp::socket socket_;  // native_handle() is not const
  mutable std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  boost::beast::flat_buffer buffer_;
  // A read error met while watching a write, reported by the next read() that needs bytes.
  boost::system::error_code readError_;
  std::uint64_t received_ = 0;
  NameLookup lookup_;
  std::shared_ptr<PendingLookup> pendingLookup_;  // under mutex_, while connect() looks up

  mutable std::mutex mutex_;  // the socket and the watchdog against close()
  // Set while a phase is watched; under mutex_, but for its postpone() by progress().
  halvex::LazyDeadline<HttpConnection> watchdog_;
  const bool keepTimerArmed_;
  Clock::duration quiet_{};
  std::atomic<bool> abandoned_{false};
  Clock::time_point idleSince_{};
};

}  // namespace halvex::net

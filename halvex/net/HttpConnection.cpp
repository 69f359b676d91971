#include "halvex/net/HttpConnection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "halvex/net/CertificateFailure.h"
#include "halvex/net/ResponseLimits.h"

namespace halvex::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kOutcome = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 16 * 1024;
// What may wait in the buffer for the parser: a whole head (the parser's own limit
// refuses a longer one) and one read beyond it.
constexpr std::size_t kMaxBuffered = kMaxHead + kReadBuffer;
// A request up to this size goes out without waiting on the peer, into the socket's
// send buffer and the peer's receive window, under any ordinary configuration; a larger
// one may wait on a peer that has stopped reading, and is written watching for its answer.
constexpr std::size_t kWrittenAtOnce = 64 * 1024;

// Whether `received` holds a final answer's head, after any interim ones. It only
// looks, and leaves judging to the parser: whatever does not read as an interim status
// line counts as final.
bool holdsFinalHead(std::string_view received) {
  for (;;) {
    const auto end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    const bool interim = received.size() > 12 && received.starts_with("HTTP/1.") &&
                         received[8] == ' ' && received[9] == '1' && received.substr(9, 3) != "101";
    if (!interim) return true;
    received.remove_prefix(end + 4);
  }
}

// The end of a watched write's pair of operations: an answer's head stops the writing;
// the writing's end, however it went, leaves the reading to go on to the answer or to
// the peer's close.
struct StopWritingOnAnswer {
  asio::cancellation_type_t operator()(const error_code&, std::size_t) const {
    return asio::cancellation_type::none;
  }
  asio::cancellation_type_t operator()(const error_code&, bool stopWriting) const {
    return stopWriting ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

}  // namespace

HttpConnection::HttpConnection(asio::any_io_executor executor,
                               std::shared_ptr<asio::ssl::context> tls, bool keepTimerArmed,
                               NameLookup lookup)
    : executor_(executor),
      tlsContext_(std::move(tls)),
      socket_(executor),
      buffer_(kMaxBuffered),
      lookup_(std::move(lookup)),
      watchdog_(executor, *this, &HttpConnection::onWatchdog),
      keepTimerArmed_(keepTimerArmed) {
  // Each read takes as much as the buffer has room for: room for a whole ordinary
  // answer keeps it to one read.
  buffer_.reserve(kReadBuffer);
}

template <typename Operation>
auto HttpConnection::onStream(Operation&& operation) {
  return tls_ ? operation(*tls_) : operation(socket_);
}

asio::awaitable<error_code> HttpConnection::connect(const HttpUrl& url, Clock::duration timeout) {
  startWatchdog(timeout);
  std::vector<tcp::endpoint> endpoints;
  error_code error;
  const auto address = asio::ip::make_address(url.host, error);
  const bool literal = !error;
  if (literal) {
    endpoints.emplace_back(address, url.port);
  } else {
    // The system's resolver cannot be interrupted: the watchdog and close() give up
    // waiting for it instead.
    auto pending = std::make_shared<PendingLookup>(executor_);
    {
      std::lock_guard lock(mutex_);
      if (watchdog_.expired() || abandoned()) {
        stopWatchdogLocked();
        co_return asio::error::operation_aborted;
      }
      pendingLookup_ = pending;
    }
    auto [lookupError, found] = co_await pending->start(lookup_, url.host, url.port, kOutcome);
    {
      std::lock_guard lock(mutex_);
      pendingLookup_.reset();
    }
    if (lookupError) {
      stopWatchdog();
      co_return lookupError;
    }
    endpoints = std::move(found);
  }

  error = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    {
      std::lock_guard lock(mutex_);
      if (watchdog_.expired() || abandoned()) break;
      error_code ignored;
      socket_.close(ignored);
      socket_.open(endpoint.protocol(), error);
      if (error) continue;
    }
    std::tie(error) = co_await socket_.async_connect(endpoint, kOutcome);
    if (!error) break;
  }
  if (!error) {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
  }
  if (!error && tlsContext_) {
    tls_.emplace(socket_, *tlsContext_);
    SSL* ssl = tls_->native_handle();
    // OpenSSL's own name check, rather than a verify callback, so that a mismatch is
    // recorded as such in the verification result and can be told apart.
    const bool named =
        literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                : SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1 &&
                      SSL_set1_host(ssl, url.host.c_str()) == 1;
    if (!named) {
      error = asio::error::invalid_argument;
    } else {
      tls_->set_verify_mode(asio::ssl::verify_peer);
      std::tie(error) = co_await tls_->async_handshake(asio::ssl::stream_base::client, kOutcome);
      if (error && SSL_get_verify_result(ssl) != X509_V_OK) {
        error = certificateFailure(SSL_get_verify_result(ssl));
      }
    }
  }
  stopWatchdog();
  if (!error && (timedOut() || abandoned())) error = asio::error::operation_aborted;
  co_return error;
}

void HttpConnection::startWatchdog(Clock::duration quiet) {
  std::lock_guard lock(mutex_);
  quiet_ = quiet;
  watchdog_.expiresAfter(quiet);
}

void HttpConnection::progress() noexcept { watchdog_.postpone(Clock::now() + quiet_); }

void HttpConnection::resumeWatchdog() {
  std::lock_guard lock(mutex_);
  if (watchdog_.isSet()) watchdog_.expiresAfter(quiet_);
}

void HttpConnection::stopWatchdog() {
  std::lock_guard lock(mutex_);
  stopWatchdogLocked();
}

void HttpConnection::stopWatchdogLocked() {
  if (!watchdog_.isSet()) return;
  watchdog_.expiresNever();
  if (!keepTimerArmed_) watchdog_.cancel();
}

bool HttpConnection::timedOut() const {
  std::lock_guard lock(mutex_);
  return watchdog_.expired();
}

void HttpConnection::onWatchdog() {
  std::lock_guard lock(mutex_);
  if (!watchdog_.checkPassed()) return;
  error_code ignored;
  socket_.cancel(ignored);
  if (pendingLookup_) pendingLookup_->giveUp();
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::write(
    std::array<asio::const_buffer, 2> buffers) {
  if (asio::buffer_size(buffers) <= kWrittenAtOnce) {
    return onStream([&](auto& stream) { return asio::async_write(stream, buffers, kOutcome); });
  }
  return onStream([&](auto& stream) { return watchedWrite(stream, buffers); });
}

inline asio::mutable_buffer HttpConnection::readSpace() {
  const std::size_t room = buffer_.max_size() - buffer_.size();
  return buffer_.prepare(
      std::min(room, std::max(kReadBuffer, buffer_.capacity() - buffer_.size())));
}

inline void HttpConnection::took(std::size_t size) {
  buffer_.commit(size);
  received_ += size;
  progress();
}

// Reads until the buffer holds a final answer's head or is full (true: the writing is to
// stop), or the read fails.
template <typename Stream>
struct HttpConnection::AnswerWatch {
  HttpConnection& connection;
  Stream& stream;
  bool reading = false;

  template <typename Self>
  void operator()(Self& self, error_code error = {}, std::size_t got = 0) {
    if (reading) {
      if (error) return self.complete(error, false);
      connection.took(got);
    }
    const auto held = connection.buffer_.data();
    if (holdsFinalHead(std::string_view(static_cast<const char*>(held.data()), held.size()))) {
      return self.complete(error_code(), true);
    }
    // A peer that sent this much while the request still goes out is answering, not
    // reading: read() parses it and makes room.
    if (connection.buffer_.size() == connection.buffer_.max_size()) {
      return self.complete(error_code(), true);
    }
    reading = true;
    stream.async_read_some(connection.readSpace(), std::move(self));
  }
};

template <typename Stream>
asio::awaitable<HttpConnection::Outcome> HttpConnection::watchedWrite(
    Stream& stream, std::array<asio::const_buffer, 2> buffers) {
  // The writing and the reading run at once, their handlers taking turns on one strand:
  // a TLS stream is one state for both directions. The write starts first, before
  // anything else can touch the stream.
  const auto strand = asio::make_strand(executor_);
  auto [order, writeError, written, readError, stopped] =
      co_await asio::experimental::make_parallel_group(
          asio::bind_executor(strand, asio::async_write(stream, buffers, asio::deferred)),
          asio::bind_executor(strand,
                              asio::async_compose<const asio::deferred_t&, void(error_code, bool)>(
                                  AnswerWatch<Stream>{*this, stream}, asio::deferred, stream)))
          .async_wait(StopWritingOnAnswer{}, asio::use_awaitable);
  readError_ = readError;
  if (stopped && writeError == asio::error::operation_aborted) writeError = error_code();
  co_return Outcome{writeError, written};
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::read(http::basic_parser<false>& parser,
                                                              Until until, std::size_t headRoom) {
  const auto reached = [&] {
    return until == Until::head ? parser.is_header_done() : parser.is_done();
  };
  std::size_t consumed = 0;
  for (;;) {
    if (buffer_.size() > 0) {
      // While the head is incomplete the parser is shown no more than the head may still
      // take: it applies its own limit only from where it stands, so a head that came in
      // one piece with what follows would otherwise pass however large.
      auto data = buffer_.data();
      const bool inHead = !parser.is_header_done();
      const bool capped = inHead && data.size() > headRoom - std::min(consumed, headRoom);
      if (capped) data = asio::buffer(data, headRoom - std::min(consumed, headRoom));
      error_code error;
      const std::size_t used = parser.put(data, error);
      buffer_.consume(used);
      consumed += used;
      if (capped && error == http::error::need_more && !parser.is_header_done()) {
        co_return Outcome{http::error::header_limit, consumed};
      }
      // need_buffer: a stream's piece is full, which is progress enough.
      if (error == http::error::need_buffer) co_return Outcome{error_code(), consumed};
      if (error && error != http::error::need_more) co_return Outcome{error, consumed};
      if (reached() || (until == Until::some && used > 0))
        co_return Outcome{error_code(), consumed};
      if (used > 0 && buffer_.size() > 0) continue;
    } else if (reached()) {
      co_return Outcome{error_code(), consumed};
    }
    if (buffer_.size() == buffer_.max_size()) {
      co_return Outcome{http::error::buffer_overflow, consumed};
    }
    // What a watched write's reading met comes before anything more from the socket.
    error_code error = std::exchange(readError_, error_code());
    std::size_t got = 0;
    if (!error) {
      const auto space = readSpace();
      std::tie(error, got) =
          co_await onStream([&](auto& stream) { return stream.async_read_some(space, kOutcome); });
    }
    if (error == asio::error::eof) {
      // An answer that runs until the connection closes ends here; any other is cut short.
      if (!parser.got_some()) co_return Outcome{http::error::end_of_stream, consumed};
      parser.put_eof(error);
      co_return Outcome{error, consumed};
    }
    if (error) co_return Outcome{error, consumed};
    took(got);
  }
}

void HttpConnection::close() {
  std::lock_guard lock(mutex_);
  error_code ignored;
  socket_.close(ignored);
  if (pendingLookup_) pendingLookup_->giveUp();
  watchdog_.cancel();
}

void HttpConnection::abandon() {
  abandoned_.store(true, std::memory_order_release);
  close();
}

bool HttpConnection::stillQuiet() const {
  std::lock_guard lock(mutex_);
  if (!socket_.is_open()) return false;
  // Bytes OpenSSL has taken off the socket but not handed out are as stray as any.
  if (tls_ && SSL_has_pending(tls_->native_handle()) == 1) return false;
  char byte;
  const ssize_t peeked = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace halvex::net

#include "halvex/net/HttpConnection.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <string>

namespace halvex::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kOutcome = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 16 * 1024;

}  // namespace

HttpConnection::HttpConnection(asio::any_io_executor executor,
                               std::shared_ptr<asio::ssl::context> tls, bool keepTimerArmed)
    : executor_(executor),
      tlsContext_(std::move(tls)),
      socket_(executor),
      timer_(executor),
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
    tcp::resolver resolver(executor_);
    auto [resolveError, results] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), kOutcome);
    if (resolveError) {
      stopWatchdog();
      co_return resolveError;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  error = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    {
      std::lock_guard lock(mutex_);
      if (timedOut_ || abandoned()) break;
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
    if (!literal && !SSL_set_tlsext_host_name(tls_->native_handle(), url.host.c_str())) {
      error = asio::error::invalid_argument;
    } else {
      tls_->set_verify_mode(asio::ssl::verify_peer);
      tls_->set_verify_callback(asio::ssl::host_name_verification(url.host));
      std::tie(error) = co_await tls_->async_handshake(asio::ssl::stream_base::client, kOutcome);
    }
  }
  stopWatchdog();
  if (!error && (timedOut() || abandoned())) error = asio::error::operation_aborted;
  co_return error;
}

void HttpConnection::startWatchdog(Clock::duration quiet) {
  quiet_ = quiet;
  const auto deadline = Clock::now() + quiet;
  deadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  watching_ = true;
  timedOut_ = false;
  if (deadline < timerExpiry_) armLocked(deadline);
}

void HttpConnection::progress() noexcept {
  deadline_.store((Clock::now() + quiet_).time_since_epoch().count(), std::memory_order_relaxed);
}

void HttpConnection::stopWatchdog() {
  std::lock_guard lock(mutex_);
  if (!watching_) return;
  watching_ = false;
  if (!keepTimerArmed_) {
    timer_.cancel();
    timerExpiry_ = Clock::time_point::max();
  }
}

bool HttpConnection::timedOut() const {
  std::lock_guard lock(mutex_);
  return timedOut_;
}

void HttpConnection::armLocked(Clock::time_point when) {
  timerExpiry_ = when;
  timer_.expires_at(when);
  timer_.async_wait([weak = weak_from_this()](const error_code& error) {
    if (auto self = weak.lock()) self->onWatchdog(error);
  });
}

void HttpConnection::onWatchdog(const error_code& error) {
  if (error) return;  // a newer wait replaced this one, or the connection closed
  std::lock_guard lock(mutex_);
  timerExpiry_ = Clock::time_point::max();
  if (!watching_) return;
  const Clock::time_point deadline{Clock::duration(deadline_.load(std::memory_order_relaxed))};
  if (Clock::now() < deadline) {
    armLocked(deadline);
    return;
  }
  timedOut_ = true;
  error_code ignored;
  socket_.cancel(ignored);
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::write(
    std::array<asio::const_buffer, 2> buffers) {
  return onStream([&](auto& stream) { return asio::async_write(stream, buffers, kOutcome); });
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::readSome(WholeParser& parser) {
  return onStream(
      [&](auto& stream) { return http::async_read_some(stream, buffer_, parser, kOutcome); });
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::readHeader(StreamParser& parser) {
  return onStream(
      [&](auto& stream) { return http::async_read_header(stream, buffer_, parser, kOutcome); });
}

asio::awaitable<HttpConnection::Outcome> HttpConnection::readSome(StreamParser& parser) {
  return onStream(
      [&](auto& stream) { return http::async_read_some(stream, buffer_, parser, kOutcome); });
}

void HttpConnection::close() {
  std::lock_guard lock(mutex_);
  error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  timerExpiry_ = Clock::time_point::max();
}

void HttpConnection::abandon() {
  abandoned_.store(true, std::memory_order_release);
  close();
}

bool HttpConnection::stillQuiet() const {
  std::lock_guard lock(mutex_);
  if (!socket_.is_open()) return false;
  char byte;
  const ssize_t peeked = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace halvex::net

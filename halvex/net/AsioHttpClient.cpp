#include "halvex/net/AsioHttpClient.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halvex/core/AsciiCase.h"
#include "halvex/net/CurlHttpClient.h"
#include "halvex/net/HttpRequestCheck.h"
#include "halvex/net/ProxyEnvironment.h"
#include "halvex/net/ResponseLimits.h"

namespace halvex::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// The most one read of a stream hands out.
constexpr std::size_t kPieceSize = 16 * 1024;

bool sendsBody(const HttpRequest& request) {
  return !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
}

// What goes on the wire is what the caller listed (signatures depend on it), plus
// the Host and the body's length when the caller left them out.
std::string requestHead(const HttpUrl& url, const HttpRequest& request) {
  bool hasHost = false;
  bool hasLength = false;
  std::size_t size = request.method.size() + url.target.size() + url.authority.size() + 64;
  for (const auto& [name, value] : request.headers) {
    hasHost = hasHost || equalsIgnoringAsciiCase(name, "Host");
    hasLength = hasLength || equalsIgnoringAsciiCase(name, "Content-Length");
    size += name.size() + value.size() + 4;
  }
  std::string head;
  head.reserve(size);
  head.append(request.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  if (!hasHost) head.append("Host: ").append(url.authority).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (!hasLength && sendsBody(request)) {
    head.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// Whether the connection may serve another exchange once this one's answer has been
// read. After a HEAD, a server that sends a body anyway would leave it to be read as
// the next answer; after a 101, the connection speaks another protocol.
bool reusableAfter(const HttpRequest& request, unsigned status) {
  auto connection = findHeader(request.headers, "Connection");
  return !(connection && equalsIgnoringAsciiCase(*connection, "close")) &&
         request.method != "HEAD" && status != 101;
}

// An exchange on a kept connection that ends like this before any byte of the answer
// arrived met a connection the server had already closed.
bool closedBeforeAnswer(const error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::ssl::error::stream_truncated;
}

HttpError cancelled() { return HttpError(HttpError::Kind::cancelled, "HTTP request cancelled"); }

// Once the caller has asked to cancel, Asio ends the next operation awaited on the
// caller's behalf by throwing operation_aborted; to the caller that is a cancellation like
// any other.
bool abortedByCancellation(const boost::system::system_error& error) {
  return error.code() == asio::error::operation_aborted;
}

HttpError failure(const error_code& error, const HttpConnection& connection, bool callerCancelled,
                  const HttpUrl& url, HttpError::Kind otherwise) {
  if (callerCancelled || connection.abandoned()) return cancelled();
  if (connection.timedOut()) {
    return HttpError(HttpError::Kind::timeout, "HTTP request to " + url.authority + " timed out");
  }
  if (error == http::error::body_limit) {
    return HttpError(HttpError::Kind::transfer,
                     "HTTP response from " + url.authority + " is larger than the limit");
  }
  return HttpError(otherwise, "HTTP request to " + url.authority + " failed: " + error.message());
}

HttpResponse headOf(const http::response_header<>& message) {
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return response;
}

bool isInterim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

// Stops a connection's watchdog when an exchange leaves early (a failure, a thrown
// error); release() once the connection has been handed on.
class WatchdogStop {
 public:
  explicit WatchdogStop(HttpConnection& connection) : connection_(&connection) {}
  ~WatchdogStop() {
    if (connection_) connection_->stopWatchdog();
  }
  WatchdogStop(const WatchdogStop&) = delete;
  WatchdogStop& operator=(const WatchdogStop&) = delete;
  void release() { connection_ = nullptr; }

 private:
  HttpConnection* connection_;
};

// Ends an exchange that went well: the connection goes back to the pool when both
// sides keep it open.
void finish(ConnectionPool& pool, const HttpUrl& url, std::shared_ptr<HttpConnection> connection,
            bool keepOpen) {
  connection->stopWatchdog();
  if (keepOpen) {
    pool.give(url.origin, std::move(connection));
  } else {
    connection->close();
  }
}

class AsioHttpStream final : public HttpStream {
 public:
  AsioHttpStream(std::shared_ptr<ConnectionPool> pool, std::shared_ptr<HttpConnection> connection,
                 std::unique_ptr<HttpConnection::StreamParser> parser, HttpUrl url, bool keepOpen,
                 HttpResponse head)
      : pool_(std::move(pool)),
        connection_(std::move(connection)),
        parser_(std::move(parser)),
        url_(std::move(url)),
        keepOpen_(keepOpen),
        head_(std::move(head)) {
    if (parser_->is_done()) end();
  }

  ~AsioHttpStream() override {
    if (connection_) {
      connection_->stopWatchdog();
      connection_->close();
    }
  }

  const HttpResponse& head() const override { return head_; }

  asio::awaitable<std::optional<std::string>> read() override {
    if (failure_) std::rethrow_exception(failure_);
    if (!connection_) co_return std::nullopt;
    // The time the caller took since its last read was not the peer's silence.
    connection_->resumeWatchdog();
    std::string piece(kPieceSize, '\0');
    try {
      co_return co_await readPiece(piece);
    } catch (const boost::system::system_error& error) {
      if (!abortedByCancellation(error)) throw;
      failure_ = std::make_exception_ptr(cancelled());
      connection_->stopWatchdog();
      connection_->close();
      connection_.reset();
      std::rethrow_exception(failure_);
    }
  }

 private:
  asio::awaitable<std::optional<std::string>> readPiece(std::string& piece) {
    for (;;) {
      auto& body = parser_->get().body();
      body.data = piece.data();
      body.size = piece.size();
      auto [error, consumed] = co_await connection_->read(*parser_, HttpConnection::Until::some);
      const std::size_t got = piece.size() - body.size;
      if (error || connection_->abandoned()) {
        const bool byCaller = (co_await asio::this_coro::cancellation_state).cancelled() !=
                              asio::cancellation_type::none;
        failure_ = std::make_exception_ptr(
            failure(error, *connection_, byCaller, url_, HttpError::Kind::transfer));
        connection_->stopWatchdog();
        connection_->close();
        connection_.reset();
        std::rethrow_exception(failure_);
      }
      if (parser_->is_done()) end();
      if (got > 0) {
        // A small piece is not left holding a whole read's worth of memory.
        if (got < piece.size() / 2) co_return std::string(piece.data(), got);
        piece.resize(got);
        co_return piece;
      }
      if (!connection_) co_return std::nullopt;
    }
  }

  void end() {
    const bool reusable = keepOpen_ && parser_->keep_alive() && connection_->drained();
    finish(*pool_, url_, std::move(connection_), reusable);
    connection_.reset();
  }

  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<HttpConnection> connection_;  // null once the body has ended or failed
  std::unique_ptr<HttpConnection::StreamParser> parser_;
  HttpUrl url_;
  bool keepOpen_;
  HttpResponse head_;
  std::exception_ptr failure_;
};

}  // namespace

struct AsioHttpClient::Lease {
  std::shared_ptr<HttpConnection> connection;
  bool reused = false;
};

AsioHttpClient::AsioHttpClient(asio::any_io_executor executor, IdleConnections idle,
                               NameLookup lookup)
    : executor_(std::move(executor)),
      idle_(idle),
      lookup_(lookup ? std::move(lookup) : systemNameLookup(executor_)),
      pool_(std::make_shared<ConnectionPool>(executor_, idle == IdleConnections::watched)) {}

AsioHttpClient::~AsioHttpClient() { pool_->shutdown(); }

std::shared_ptr<asio::ssl::context> AsioHttpClient::tlsContext() {
  std::call_once(tlsOnce_, [&] {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    context->set_default_verify_paths();
    context->set_verify_mode(asio::ssl::verify_peer);
    tls_ = std::move(context);
  });
  return tls_;
}

HttpClient& AsioHttpClient::proxied() {
  std::call_once(proxiedOnce_,
                 [&] { proxied_ = std::make_shared<CurlHttpClient>(executor_, idle_); });
  return *proxied_;
}

asio::awaitable<AsioHttpClient::Lease> AsioHttpClient::lease(const HttpUrl& url,
                                                             const HttpRequest& request,
                                                             bool allowReuse) {
  if (pool_->isShutDown()) throw cancelled();
  if (allowReuse) {
    if (auto kept = pool_->take(url.origin)) co_return Lease{std::move(kept), true};
  }
  std::shared_ptr<asio::ssl::context> tls;
  if (url.secure) {
    try {
      tls = tlsContext();
    } catch (const std::exception& error) {
      throw HttpError(HttpError::Kind::connect,
                      "HTTP request to " + url.authority + " failed: " + error.what());
    }
  }
  auto connection = std::make_shared<HttpConnection>(executor_, std::move(tls),
                                                     idle_ == IdleConnections::watched, lookup_);
  pool_->track(connection);
  if (auto error = co_await connection->connect(url, request.connectTimeout)) {
    const bool byCaller =
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    throw failure(error, *connection, byCaller, url, HttpError::Kind::connect);
  }
  co_return Lease{std::move(connection), false};
}

template <typename Parser>
struct AsioHttpClient::Exchange {
  Lease lease;
  std::unique_ptr<Parser> parser;
  // False when the request was cut short (answered before all of it went out, or the
  // peer closed meanwhile): the connection is in no state for another exchange.
  bool requestSent = true;
};

template <typename Parser>
asio::awaitable<AsioHttpClient::Exchange<Parser>> AsioHttpClient::exchange(
    const HttpUrl& url, const HttpRequest& request) {
  constexpr bool whole = std::is_same_v<Parser, HttpConnection::WholeParser>;
  const std::string head = requestHead(url, request);
  for (bool allowReuse = true;; allowReuse = false) {
    Lease lease = co_await this->lease(url, request, allowReuse);
    HttpConnection& connection = *lease.connection;
    connection.startWatchdog(request.idleTimeout);
    WatchdogStop stop(connection);
    const std::uint64_t receivedBefore = connection.received();
    std::unique_ptr<Parser> parser;
    std::size_t headBytes = 0;
    std::size_t headRoom = kMaxHead;
    int interimAnswers = 0;
    const auto freshParser = [&] {
      parser = std::make_unique<Parser>();
      // Each head within its own limit and all of them within the exchange's.
      headRoom = std::min(kMaxHead, kMaxHeadBytes - std::min(headBytes, kMaxHeadBytes));
      parser->header_limit(static_cast<std::uint32_t>(headRoom));
      parser->skip(request.method == "HEAD");
      if constexpr (whole) {
        parser->body_limit(kMaxWholeBody);
        // The body that came with the head is parsed in the same pass.
        parser->eager(true);
      } else {
        parser->body_limit(boost::none);
      }
    };
    freshParser();
    auto [writeError, written] =
        co_await connection.write({asio::buffer(head), asio::buffer(request.body)});
    connection.progress();
    const bool requestSent = !writeError && written == head.size() + request.body.size();
    // A peer that answered and closed before it took all of the request has left its
    // answer in what was received: that is read before the write's failure is reported.
    error_code error = writeError && !closedBeforeAnswer(writeError) ? writeError : error_code();
    const auto until = whole ? HttpConnection::Until::done : HttpConnection::Until::head;
    while (!error) {
      std::size_t consumed = 0;
      std::tie(error, consumed) = co_await connection.read(*parser, until, headRoom);
      if (error || !isInterim(parser->get().result_int())) break;
      headBytes += consumed;
      if (++interimAnswers > kMaxInterimAnswers) {
        connection.close();
        throw HttpError(HttpError::Kind::transfer,
                        "HTTP response from " + url.authority + " sent more than " +
                            std::to_string(kMaxInterimAnswers) + " interim answers");
      }
      freshParser();
    }
    if (error) {
      if (writeError) error = writeError;
      connection.close();
      // Sent again only when that cannot do twice what was meant once: nothing of the
      // request went out, or its method is idempotent.
      const bool unanswered = connection.received() == receivedBefore;
      if (lease.reused && unanswered && closedBeforeAnswer(error) &&
          (written == 0 || idempotentMethod(request.method))) {
        continue;
      }
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      const bool byCaller = state.cancelled() != asio::cancellation_type::none;
      throw failure(error, connection, byCaller, url, HttpError::Kind::transfer);
    }
    stop.release();
    co_return Exchange<Parser>{std::move(lease), std::move(parser), requestSent};
  }
}

asio::awaitable<HttpResponse> AsioHttpClient::send(HttpRequest request) {
  const HttpUrl url = checkRequest(request);
  if (proxyMayApply(url)) co_return co_await proxied().send(std::move(request));
  try {
    co_return co_await sendDirect(url, request);
  } catch (const boost::system::system_error& error) {
    if (abortedByCancellation(error)) throw cancelled();
    throw;
  }
}

asio::awaitable<HttpResponse> AsioHttpClient::sendDirect(const HttpUrl& url,
                                                         const HttpRequest& request) {
  auto exchanged = co_await exchange<HttpConnection::WholeParser>(url, request);
  auto& message = exchanged.parser->get();
  HttpResponse response = headOf(message);
  response.body = std::move(message.body());
  // A connection holding bytes nobody asked for is not reused.
  const bool reusable = exchanged.requestSent && exchanged.parser->keep_alive() &&
                        reusableAfter(request, message.result_int()) &&
                        exchanged.lease.connection->drained();
  finish(*pool_, url, std::move(exchanged.lease.connection), reusable);
  co_return response;
}

asio::awaitable<std::unique_ptr<HttpStream>> AsioHttpClient::open(HttpRequest request) {
  const HttpUrl url = checkRequest(request);
  if (proxyMayApply(url)) co_return co_await proxied().open(std::move(request));
  try {
    co_return co_await openDirect(url, request);
  } catch (const boost::system::system_error& error) {
    if (abortedByCancellation(error)) throw cancelled();
    throw;
  }
}

asio::awaitable<std::unique_ptr<HttpStream>> AsioHttpClient::openDirect(
    const HttpUrl& url, const HttpRequest& request) {
  auto exchanged = co_await exchange<HttpConnection::StreamParser>(url, request);
  HttpResponse response = headOf(exchanged.parser->get());
  const bool keepOpen =
      exchanged.requestSent && reusableAfter(request, exchanged.parser->get().result_int());
  std::unique_ptr<HttpStream> stream = std::make_unique<AsioHttpStream>(
      pool_, std::move(exchanged.lease.connection), std::move(exchanged.parser), url, keepOpen,
      std::move(response));
  co_return stream;
}

}  // namespace halvex::net

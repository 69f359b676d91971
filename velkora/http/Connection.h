#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velkora/http/ErrorResponse.h"
#include "velkora/http/Logger.h"
#include "velkora/http/RouteTable.h"
#include "velkora/http/ServerConfiguration.h"

namespace velkora::http {

class BodyStreamWriter;
class Connection;

// What every connection of one serving application shares: the frozen settings and
// routes, and the registry of live connections that a shutdown winds down.
// Settings are immutable once serving starts; the registry is guarded by its mutex.
struct ServerContext {
  using ErrorMapper = std::function<std::optional<ErrorResponse>(std::exception_ptr)>;
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  ServerContext(boost::asio::any_io_executor executor) : drained(executor, 1) {}

  RouteTable routes;
  std::size_t maxBodySize = 0;
  ServerConfiguration configuration;
  unsigned short port = 0;
  ErrorMapper errorMapper;
  Logger logger;

  // The mapper's answer, else the defaults; logs failures answered with 5xx.
  ErrorResponse errorFor(std::exception_ptr error) const;

  // False (and the connection is not kept) once a shutdown has begun.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(Connection* connection);
  // The three steps of a shutdown (see Connection); each marks the registry closing, and
  // `drained` is closed once no connection is left.
  void drainAll();
  void endStreams();
  void closeAll();

  Signal drained;
  // Set by endStreams(): a stream that begins later is asked to end at once.
  std::atomic<bool> streamsEnding{false};

 private:
  std::vector<std::shared_ptr<Connection>> beginClosing();

  std::mutex mutex_;
  bool closing_ = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
};

// One accepted TCP connection: reads requests one after another (keep-alive, pipelining),
// routes them and writes the answers, on the thread of the event loop it was accepted
// onto (each loop of the group has exactly one thread, so that loop serialises it).
//
// A client that closes its side while its request is being handled has gone: the handler
// is cancelled (and with it whatever it awaits upstream) and the connection closed. A
// client that half-closes after sending its request is taken for gone as well.
//
// Shutdown, in three steps (any thread): drain() closes the connection if it is between
// requests and otherwise lets the answer under way finish, keeping the connection no
// longer; endStream() asks a streamed body to end soon; close() ends everything.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerContext> context, boost::asio::ip::tcp::socket socket);

  // Registers with the context and starts serving; closes at once when the context is
  // already closing.
  void start();
  void drain();
  void endStream();
  // Closes the socket, cancels the handler under way and closes a streamed body.
  void close();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  boost::asio::awaitable<void> run();
  boost::asio::awaitable<bool> serveOne();
  boost::asio::awaitable<Response> dispatch(Request request);
  // The writers and refuse() send no body when `headOnly` (the answer to HEAD).
  boost::asio::awaitable<bool> writeWhole(Response& response, unsigned version, bool keepAlive,
                                          bool headOnly);
  boost::asio::awaitable<bool> writeStream(Response& response, unsigned version, bool keepAlive,
                                           bool headOnly);
  // Answers and closes: a request that was refused after its head was read...
  boost::asio::awaitable<void> refuse(const ErrorResponse& error, unsigned version, bool headOnly);
  // ...and one that could not be read whole (nothing when the client went away).
  boost::asio::awaitable<void> refuseUnreadable(Parser& parser,
                                                const boost::system::error_code& error);
  // The reads and writes that follow fail (timedOut_) once `timeout` has passed. One
  // timer per connection, armed lazily: moving the deadline later costs no timer
  // operation, the timer finds out when it fires and waits again for the rest.
  void expiresAfter(std::chrono::milliseconds timeout);
  // While a handler works nothing is read or written: no deadline.
  void expiresNever();
  void armTimer();
  void onTimer(const boost::system::error_code& error);
  void watchForDeparture();
  void closeOnLoop();

  std::shared_ptr<ServerContext> context_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;  // what was read from the client and not yet parsed
  boost::asio::cancellation_signal cancel_;
  // Touched only on the connection's loop.
  std::shared_ptr<BodyStreamWriter> writer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point timerExpiry_ = std::chrono::steady_clock::time_point::max();
  bool timedOut_ = false;  // the deadline passed and cancelled what was under way
  bool closed_ = false;
  bool busy_ = false;      // a request has begun and its answer is not yet written
  bool draining_ = false;  // no further request is served
  bool watching_ = false;  // a wait for the client's departure is pending
};

}  // namespace velkora::http

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

#include "halvex/core/LazyDeadline.h"
#include "velkora/http/ErrorResponse.h"
#include "velkora/http/Request.h"
#include "velkora/http/Response.h"

namespace velkora::http {

class BodyStreamWriter;
struct ServerContext;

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
  // The deadline's wake: once it has passed, the reads and writes under way fail.
  void onDeadline();
  void watchForDeparture();
  void closeOnLoop();

  std::shared_ptr<ServerContext> context_;
  boost::asio::ip::tcp::socket socket_;
  // Of the next read or write; none while a handler works, as nothing is read or written.
  halvex::LazyDeadline<Connection> deadline_;
  boost::beast::flat_buffer buffer_;  // what was read from the client and not yet parsed
  boost::asio::cancellation_signal cancel_;
  // Touched only on the connection's loop.
  std::shared_ptr<BodyStreamWriter> writer_;
  bool closed_ = false;
  bool busy_ = false;      // a request has begun and its answer is not yet written
  bool draining_ = false;  // no further request is served
  bool watching_ = false;  // a wait for the client's departure is pending
};

}  // namespace velkora::http

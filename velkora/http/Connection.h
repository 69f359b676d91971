#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "velkora/http/ErrorResponse.h"
#include "velkora/http/Logger.h"
#include "velkora/http/RouteTable.h"
#include "velkora/http/ServerConfiguration.h"

namespace velkora::http {

class BodyStreamWriter;
class Connection;

// What every connection of one serving application shares: the frozen settings and
// routes, and the registry of live connections that a shutdown closes.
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

  // False (and the connection is not kept) once closing has begun.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(Connection* connection);
  // Closes every live connection; `drained` is closed once none is left.
  void closeAll();

  Signal drained;

 private:
  std::mutex mutex_;
  bool closing_ = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
};

// One accepted TCP connection: reads requests one after another (keep-alive, pipelining),
// routes them and writes the answers, on its own strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerContext> context, boost::asio::ip::tcp::socket socket);

  // Registers with the context and starts serving; closes at once when the context is
  // already closing.
  void start();
  // Closes the socket, cancels the handler under way and ends a streamed body. Any thread.
  void close();

 private:
  boost::asio::awaitable<void> run();
  boost::asio::awaitable<bool> serveOne(boost::beast::flat_buffer& buffer);
  boost::asio::awaitable<Response> dispatch(Request request);
  boost::asio::awaitable<bool> writeWhole(Response& response, unsigned version, bool keepAlive);
  boost::asio::awaitable<bool> writeStream(Response& response, unsigned version, bool keepAlive);
  boost::asio::awaitable<void> refuse(const ErrorResponse& error, unsigned version);
  void closeOnStrand();

  std::shared_ptr<ServerContext> context_;
  boost::beast::tcp_stream stream_;
  boost::asio::cancellation_signal cancel_;
  // Touched only on the connection's strand.
  std::shared_ptr<BodyStreamWriter> writer_;
  bool closed_ = false;
};

}  // namespace velkora::http

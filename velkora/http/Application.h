#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkora/http/Environment.h"
#include "velkora/http/ErrorResponse.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/http/Logger.h"
#include "velkora/http/RouteTable.h"
#include "velkora/http/ServerConfiguration.h"

namespace velkora::http {

struct ServerContext;

// The server framework's application object: settings, routes, and one serving run.
//
// Life: configure (body limit, server configuration, error mapper, routes), then
// execute() (or startServing() + waitUntilStopped()), requestStop() from anywhere, and
// asyncShutdown() to close the listener and every connection. An application serves at
// most once; make a new one to serve again.
//
// Requests: the head is bounded by the configuration's header limit (431), every body by
// the default body limit (413, before the handler runs, also for chunked bodies; what was
// collected of it is let go first), a chunk line by the header limit too (400) and the
// trailer section as well (431), and a request that does not arrive within the read
// timeout closes its connection. A Transfer-Encoding other than a bare final "chunked" is
// refused (400; 501 for a coding under chunked, see RequestFraming.h). Requests whose
// Host is not a loopback name with the bound port, or whose Origin is not a loopback
// origin, are refused with 403, and so is an absolute-form target naming another host
// (see LoopbackGuard.h). Unknown paths get 404, known paths with another method 405. HEAD
// is served wherever GET is, and no answer to HEAD carries a body (a streamed one is
// closed at once). A request refused before routing closes its connection.
//
// Errors: whatever a handler throws is answered in the OpenAI error form. The error
// mapper (if set) is asked first and may answer with any status; when it answers none
// the defaults apply (see defaultErrorResponse()).
//
// Thread safety: configuration and route registration must happen before serving starts
// and from one thread at a time (they throw std::logic_error afterwards); requestStop(),
// boundPort(), isServing() and the awaitables may be used from any thread.
// The application must outlive its awaitables; connections hold only shared state, so
// destroying the application after asyncShutdown() is safe even if a handler lingers.
class Application {
 public:
  using ErrorMapper = std::function<std::optional<ErrorResponse>(std::exception_ptr)>;

  static constexpr std::size_t builtinMaxBodySize = 16 * 1024;

  Application(Environment environment, EventLoopGroup& group, Logger logger);
  // Detects the environment from `arguments` (see Environment::detect; throws
  // std::invalid_argument) and serves on `group`, which must outlive the application.
  static std::unique_ptr<Application> create(const std::vector<std::string>& arguments,
                                             EventLoopGroup& group);
  // Stops accepting and closes every connection without waiting.
  ~Application();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const Environment& environment() const { return environment_; }
  Logger& logger() { return logger_; }
  EventLoopGroup& eventLoopGroup() { return group_; }

  // The largest body collected for any route, as a byte-count text ("10mb") or in bytes.
  // Throws std::invalid_argument for a text that is not a byte count.
  void setDefaultMaxBodySize(std::string_view byteCount);
  void setDefaultMaxBodySize(std::size_t bytes);
  std::size_t defaultMaxBodySize() const { return maxBodySize_; }

  ServerConfiguration& serverConfiguration();
  const ServerConfiguration& serverConfiguration() const { return configuration_; }

  // Consulted before the default error mapping; see above.
  void setErrorMapper(ErrorMapper mapper);

  // Route registration by path pieces, e.g. {"v1", "models"}. The handler receives the
  // request with its body collected in full.
  void get(std::vector<std::string> path, Handler handler);
  void post(std::vector<std::string> path, Handler handler);
  const std::vector<RouteTable::Route>& routes() const { return routes_.routes(); }

  // Binds and listens on the configured host and port and begins accepting. Throws
  // (std::invalid_argument for a port outside 0-65535 or a unix socket address,
  // boost::system::system_error when binding fails, std::logic_error when already
  // started); a failed start leaves the application unstarted.
  void startServing();
  // Completes when requestStop() or asyncShutdown() is called (at once if already).
  boost::asio::awaitable<void> waitUntilStopped();
  // startServing() then waitUntilStopped().
  boost::asio::awaitable<void> execute();
  // Ends the waits; stops accepting. Idempotent; any thread.
  void requestStop();
  // Stops and closes the listener, then winds the connections down: idle ones are closed
  // at once, answers under way may finish within the configuration's shutdown grace;
  // then streams still running are asked to end (BodyStreamWriter::onShutdown) and given
  // the "last words" time; then every connection left is closed (its handler cancelled)
  // and waited for, at most the last-words time again. Idempotent.
  boost::asio::awaitable<void> asyncShutdown();

  // The bound address; set once startServing() succeeded.
  std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const;
  bool isServing() const;

 private:
  void requireNotStarted() const;
  using StopSignal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void closeAcceptor();

  Environment environment_;
  EventLoopGroup& group_;
  Logger logger_;
  std::size_t maxBodySize_ = builtinMaxBodySize;
  ServerConfiguration configuration_;
  ErrorMapper errorMapper_;
  RouteTable routes_;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::optional<boost::asio::ip::tcp::endpoint> endpoint_;
  std::shared_ptr<ServerContext> context_;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::shared_ptr<StopSignal> stopSignal_;  // closed by requestStop(); never carries a value
  // Closed once the listening socket is closed, so that a shutdown frees the port before
  // it completes.
  std::shared_ptr<StopSignal> acceptorClosed_;
};

}  // namespace velkora::http

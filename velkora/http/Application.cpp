/*
 * Runs the life of an HTTP server: configure, serve once, stop, drain. The setters fill plain
 * members until startServing checks them, opens the listening socket and copies them into a
 * ServerContext, which the accept loop shares with the connections it starts. requestStop ends
 * accepting and wakes waitUntilStopped; asyncShutdown does the same and then waits for the
 * connections in stages. mutex_ guards the state that changes at start and stop, and it is not
 * held across a co_await.
 */
#include "velkora/http/Application.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "velkora/http/ByteCount.h"
#include "velkora/http/Connection.h"
#include "velkora/http/ServerContext.h"

namespace velkora::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Free of the Application so that the loop may outlive it; it holds only shared state.
asio::awaitable<void> acceptConnections(std::shared_ptr<tcp::acceptor> acceptor,
                                        std::shared_ptr<ServerContext> context,
                                        EventLoopGroup& group) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(group.nextContext(), tuple);
    // This check and the close both run on the acceptor's strand, so no Connection is started
    // after the close; a socket accepted just before it is dropped.
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: pause rather than spin, then keep serving.
      context->logger.log(Logger::Level::warning, "Accepting a connection failed: " + ec.message());
      asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple);
      continue;
    }
    std::make_shared<Connection>(context, std::move(socket))->start();
  }
}

asio::ip::address bindAddress(const std::string& hostname) {
  // Only this name is translated. Any other host must be an IP address in text form, such as
  // "::1"; no name lookup is made.
  if (hostname == "localhost") return asio::ip::make_address("127.0.0.1");
  boost::system::error_code ec;
  auto address = asio::ip::make_address(hostname, ec);
  if (ec)
    throw std::invalid_argument("Cannot listen on host \"" + hostname + "\": not an IP address");
  return address;
}

}  // namespace

// The two stop signals carry no values. Closing one is the message: it completes the receives
// already waiting and those made later.
Application::Application(Environment environment, EventLoopGroup& group, Logger logger)
    : environment_(std::move(environment)),
      group_(group),
      logger_(std::move(logger)),
      stopSignal_(std::make_shared<StopSignal>(group.executor(), 1)),
      acceptorClosed_(std::make_shared<StopSignal>(group.executor(), 1)) {}

std::unique_ptr<Application> Application::create(const std::vector<std::string>& arguments,
                                                 EventLoopGroup& group) {
  return std::make_unique<Application>(Environment::detect(arguments), group, Logger());
}

Application::~Application() {
  // requestStop locks mutex_ itself, so it has to come before the lock below. The destructor does
  // not wait for connections; asyncShutdown is the way to let answers finish.
  requestStop();
  std::lock_guard lock(mutex_);
  if (context_) context_->closeAll();
}

void Application::requireNotStarted() const {
  // startServing copies the settings into the context, so a change made afterwards would not reach
  // the running server and is refused instead.
  std::lock_guard lock(mutex_);
  if (started_)
    throw std::logic_error("The application is already serving; configure it before it starts");
}

void Application::setDefaultMaxBodySize(std::string_view byteCount) {
  setDefaultMaxBodySize(parseByteCount(byteCount));
}

void Application::setDefaultMaxBodySize(std::size_t bytes) {
  requireNotStarted();
  maxBodySize_ = bytes;
}

ServerConfiguration& Application::serverConfiguration() {
  requireNotStarted();
  return configuration_;
}

void Application::setErrorMapper(ErrorMapper mapper) {
  requireNotStarted();
  errorMapper_ = std::move(mapper);
}

void Application::get(std::vector<std::string> path, Handler handler) {
  requireNotStarted();
  routes_.add(boost::beast::http::verb::get, std::move(path), std::move(handler));
}

void Application::post(std::vector<std::string> path, Handler handler) {
  requireNotStarted();
  routes_.add(boost::beast::http::verb::post, std::move(path), std::move(handler));
}

void Application::startServing() {
  std::lock_guard lock(mutex_);
  if (started_) throw std::logic_error("The application has already served; make a new one");
  if (stopped_) throw std::logic_error("The application was stopped before it served");

  const auto* host = std::get_if<HostAddress>(&configuration_.address);
  if (!host)
    throw std::invalid_argument("Cannot listen on " + configuration_.addressText() +
                                ": unix-domain sockets are not supported");
  // Port 0 is allowed and lets the system choose a free port, which is why the context and
  // endpoint_ take theirs from the acceptor after binding.
  const int port = host->port.value_or(ServerConfiguration::defaultPort);
  if (port < 0 || port > 65535)
    throw std::invalid_argument("Port " + std::to_string(port) + " is outside the range 0-65535");
  const tcp::endpoint wanted(bindAddress(host->hostname.value_or("0.0.0.0")),
                             static_cast<unsigned short>(port));

  auto& io = group_.context();
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(io));
  boost::system::error_code ec;
  acceptor->open(wanted.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec keeps the first failure. reuse_address
  // must be set before bind to have an effect.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(wanted, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // Thrown before any member has changed, so a start that fails, say because the port is taken,
  // can be tried again.
  if (ec)
    throw std::runtime_error("Cannot listen on " + configuration_.addressText() + ": " +
                             ec.message());

  auto context = std::make_shared<ServerContext>(io.get_executor());
  context->routes = routes_;
  context->maxBodySize = maxBodySize_;
  context->configuration = configuration_;
  context->port = acceptor->local_endpoint().port();
  context->errorMapper = errorMapper_;
  context->logger = logger_;

  endpoint_ = acceptor->local_endpoint();
  context_ = context;
  acceptor_ = acceptor;
  started_ = true;
  asio::co_spawn(acceptor->get_executor(), acceptConnections(acceptor, context, group_),
                 asio::detached);
}

asio::awaitable<void> Application::waitUntilStopped() {
  // The signal is copied out so that the lock is released before the coroutine suspends. If the
  // stop came first, the wait ends at once.
  std::shared_ptr<StopSignal> signal;
  {
    std::lock_guard lock(mutex_);
    signal = stopSignal_;
  }
  co_await signal->async_receive(tuple);
}

asio::awaitable<void> Application::execute() {
  startServing();
  co_await waitUntilStopped();
}

void Application::requestStop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopSignal_->close();
  closeAcceptor();
}

// Called with mutex_ held. The acceptor belongs to its strand, so it is closed there.
void Application::closeAcceptor() {
  // With no acceptor there is nothing to close, so the signal is closed directly; otherwise
  // asyncShutdown would wait for it forever.
  if (!acceptor_) {
    acceptorClosed_->close();
    return;
  }
  // The task holds its own shares of the acceptor and the signal, so it can still run after the
  // Application is destroyed.
  asio::post(acceptor_->get_executor(), [acceptor = acceptor_, closed = acceptorClosed_] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    closed->close();
  });
}

// The Application must stay alive until this returns, because configuration_ and logger_ are read
// after the coroutine has been suspended.
asio::awaitable<void> Application::asyncShutdown() {
  using namespace asio::experimental::awaitable_operators;
  requestStop();
  std::shared_ptr<ServerContext> context;
  std::shared_ptr<StopSignal> acceptorClosed;
  {
    std::lock_guard lock(mutex_);
    context = context_;
    acceptorClosed = acceptorClosed_;
  }
  // Once the acceptor is closed no new connection can appear, so the draining below covers them
  // all.
  co_await acceptorClosed->async_receive(tuple);
  if (!context) co_return;
  const auto executor = co_await asio::this_coro::executor;
  // True when every connection has ended within `time`.
  const auto drainedWithin = [&](std::chrono::milliseconds time) -> asio::awaitable<bool> {
    // Whichever wait ends first cancels the other, and index 0 is the drained signal. With a limit
    // of 100 ms, draining after 40 ms gives true; if the timer fires first the result is false.
    asio::steady_timer timer(executor, time);
    auto outcome = co_await (context->drained.async_receive(tuple) || timer.async_wait(tuple));
    co_return outcome.index() == 0;
  };
  // Gently: answers under way may finish; then streams are asked to end with their last
  // words; then whatever is left is closed, which cancels its handler.
  context->drainAll();
  if (co_await drainedWithin(configuration_.shutdownGrace)) co_return;
  context->endStreams();
  if (co_await drainedWithin(configuration_.shutdownLastWords)) co_return;
  context->closeAll();
  // The waits for connections add up to at most shutdownGrace plus twice shutdownLastWords: with
  // 10 s and 2 s, 14 s. After that the shutdown returns even if some connections remain.
  if (!co_await drainedWithin(configuration_.shutdownLastWords))
    logger_.log(Logger::Level::warning, "Shutdown went on while connections were still finishing");
}

std::optional<tcp::endpoint> Application::localEndpoint() const {
  std::lock_guard lock(mutex_);
  // Empty until startServing has succeeded, and kept after a stop.
  return endpoint_;
}

bool Application::isServing() const {
  std::lock_guard lock(mutex_);
  return started_ && !stopped_;
}

}  // namespace velkora::http

#include "halvex/net/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/support/FakeHttpServer.h"
#include "tests/support/ScopedEnvironment.h"

extern char** environ;

namespace halvex::net {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using velkora::testing::FakeHttpReply;
using velkora::testing::FakeHttpRequest;
using velkora::testing::FakeHttpServer;

// A gate a server thread waits on until the test opens it.
class Gate {
 public:
  void open() {
    std::call_once(once_, [&] { promise_.set_value(); });
  }
  // False when the gate stayed shut for a long time: the client did not get
  // ahead without it, which the tests that use it would report.
  bool wait() { return future_.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.reset();
    context_.restart();
    context_.run();
  }

  // Runs `operation` on the test's loop until it ends; returns or rethrows its outcome.
  template <typename T>
  T run(asio::awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(context_, std::move(operation), [&](std::exception_ptr error, T value) {
      failure = error;
      if (!error) result = std::move(value);
      context_.stop();
    });
    context_.restart();
    context_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  // Reads a stream to its end; the pieces as read.
  static asio::awaitable<std::vector<std::string>> readAll(HttpStream& stream) {
    std::vector<std::string> pieces;
    while (auto piece = co_await stream.read()) pieces.push_back(std::move(*piece));
    co_return pieces;
  }

  HttpError::Kind failureKind(asio::awaitable<HttpResponse> operation) {
    try {
      run(std::move(operation));
    } catch (const HttpError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError::Kind::transfer;
  }

  asio::io_context context_;
  std::shared_ptr<HttpClient> client_ = HttpClient::make(context_.get_executor());
};

HttpRequest makeRequest(std::string url, std::string method = "GET", std::string body = "",
                        HttpHeaders headers = {}) {
  HttpRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return request;
}

FakeHttpReply echo(const FakeHttpRequest& request) {
  FakeHttpReply reply;
  reply.headers = {{"Content-Type", "text/plain"}, {"X-Echo-Method", request.method}};
  reply.body = request.method + " " + request.target + " " + request.body;
  return reply;
}

TEST_F(HttpClientTest, SendsEachMethodWithItsBodyAndReturnsTheWholeAnswer) {
  FakeHttpServer server(echo);
  struct Case {
    std::string method;
    std::string body;
  };
  for (const Case& c : {Case{"GET", ""}, Case{"POST", "{\"a\":1}"}, Case{"PUT", "put body"},
                        Case{"DELETE", ""}, Case{"PATCH", "p"}, Case{"POST", ""}}) {
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/path/x%3A0?q=1");
    request.body = c.body;
    request.headers = {{"X-Test", "yes"}, {"Content-Type", "application/json"}};
    HttpResponse response = run(client_->send(request));
    EXPECT_EQ(response.status, 200) << c.method;
    EXPECT_EQ(response.body, c.method + " /path/x%3A0?q=1 " + c.body);
    EXPECT_EQ(response.header("x-echo-method"), c.method);
    EXPECT_EQ(response.header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  }
  for (const auto& seen : server.requests()) {
    EXPECT_EQ(seen.header("X-Test"), "yes");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
}

TEST_F(HttpClientTest, SendsOnlyTheHeadersTheCallerListed) {
  // A large body would otherwise bring "Expect: 100-continue" and a form
  // content type, neither of which a signed request may gain on the way.
  FakeHttpServer server(echo);
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/big");
  request.body = std::string(2 * 1024 * 1024, 'b');
  request.headers = {{"X-Empty", ""}};
  HttpResponse response = run(client_->send(request));
  EXPECT_EQ(response.body.size(), std::string("POST /big ").size() + request.body.size());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen.header("X-Empty"), "");
}

TEST_F(HttpClientTest, ErrorStatusIsAnOrdinaryResponse) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.status = 429;
    reply.headers = {{"x-amzn-ErrorType", "ThrottlingException:http://internal/"}};
    reply.body = R"({"message":"Too many requests"})";
    return reply;
  });
  HttpResponse response = run(client_->send(makeRequest(server.url("/"))));
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.header("X-Amzn-ErrorType"), "ThrottlingException:http://internal/");
  EXPECT_EQ(response.body, R"({"message":"Too many requests"})");
}

TEST_F(HttpClientTest, StreamHandsOutEachPieceBeforeTheNextIsSent) {
  // The server sends piece i only once the test has read piece i-1, so a client
  // that waited for the whole body would never get anywhere.
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < 4; ++i) gates.push_back(std::make_unique<Gate>());
  std::atomic<bool> gateTimedOut{false};
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.headers = {{"Content-Type", "application/vnd.amazon.eventstream"}};
    reply.pieces = {"one", "two", "three", "four"};
    reply.beforePiece = [&](std::size_t i) {
      if (i > 0 && !gates[i - 1]->wait()) gateTimedOut = true;
    };
    return reply;
  });
  auto pieces = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await client_->open(makeRequest(server.url("/s"), "POST"));
    EXPECT_EQ(stream->head().status, 200);
    EXPECT_EQ(stream->head().header("content-type"), "application/vnd.amazon.eventstream");
    EXPECT_TRUE(stream->head().body.empty());
    std::vector<std::string> seen;
    std::string received;
    while (auto piece = co_await stream->read()) {
      received += *piece;
      seen.push_back(*piece);
      // Each gate opens when the piece before it is complete.
      for (std::size_t i = 0, end = 0; i < 4; ++i) {
        end += std::string_view(std::array{"one", "two", "three", "four"}[i]).size();
        if (received.size() >= end) gates[i]->open();
      }
    }
    co_return seen;
  }());
  EXPECT_FALSE(gateTimedOut);
  std::string joined;
  for (auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, "onetwothreefour");
  EXPECT_GE(pieces.size(), 4u);
}

TEST_F(HttpClientTest, StreamThatBreaksOffGivesItsPiecesThenATransferError) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"first", "second"};
    reply.breakAfterPieces = true;
    return reply;
  });
  std::string received;
  HttpError::Kind kind = HttpError::Kind::invalidRequest;
  bool failed = run([&]() -> asio::awaitable<bool> {
    auto stream = co_await client_->open(makeRequest(server.url("/")));
    try {
      while (auto piece = co_await stream->read()) received += *piece;
    } catch (const HttpError& error) {
      kind = error.kind();
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(failed);
  EXPECT_EQ(kind, HttpError::Kind::transfer);
  EXPECT_EQ(received, "firstsecond");
}

TEST_F(HttpClientTest, WholeAnswerThatBreaksOffIsATransferError) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"partial"};
    reply.breakAfterPieces = true;
    return reply;
  });
  EXPECT_EQ(failureKind(client_->send(makeRequest(server.url("/")))), HttpError::Kind::transfer);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectError) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // nothing listens on that port now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  try {
    run(client_->send(makeRequest(url)));
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connect);
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1"));
  }
}

TEST_F(HttpClientTest, HttpsToAPlainServerFailsTheTlsHandshake) {
  FakeHttpServer server(echo);
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(failureKind(client_->send(makeRequest(url))), HttpError::Kind::connect);
}

// A TLS server with a self-signed certificate for 127.0.0.1, run with the
// openssl command-line tool for the length of a test.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    char pattern[] = "/tmp/velkora-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::string cert = (folder_ / "cert.pem").string();
    std::string key = (folder_ / "key.pem").string();
    if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
      return;
    }
    port_ = freePort();
    server_ = spawn({"openssl", "s_server", "-quiet", "-www", "-accept",
                     "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key});
    for (int attempt = 0; attempt < 500 && !accepting(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~SelfSignedTlsServer() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  bool ready() const { return server_ > 0 && accepting(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string certificate() const { return (folder_ / "cert.pem").string(); }

 private:
  static pid_t spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int run(const std::vector<std::string>& words) {
    pid_t pid = spawn(words);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static int freePort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
  }
  bool accepting() const {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return connected;
  }

  std::filesystem::path folder_;
  int port_ = 0;
  pid_t server_ = -1;
};

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
  SelfSignedTlsServer server;
  if (!server.ready()) GTEST_SKIP() << "the openssl tool is not available";
  try {
    run(client_->send(makeRequest(server.url())));
    FAIL() << "a self-signed certificate was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connect);
    EXPECT_THAT(error.what(), HasSubstr("certificate"));
  }
}

// Trusted through the standard variable OpenSSL reads its trust store from: the answer
// comes through for the name on the certificate, and is refused for another name of
// the same host.
TEST_F(HttpClientTest, TrustedCertificateIsAcceptedForItsNameOnly) {
  SelfSignedTlsServer server;
  if (!server.ready()) GTEST_SKIP() << "the openssl tool is not available";
  velkora::testing::ScopedEnvironment trust{{"SSL_CERT_FILE", server.certificate().c_str()}};
  HttpResponse response = run(client_->send(makeRequest(server.url())));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, HasSubstr("<HTML>"));

  std::string otherName = server.url();
  otherName.replace(otherName.find("127.0.0.1"), 9, "localhost");
  try {
    run(client_->send(makeRequest(otherName)));
    FAIL() << "a certificate for another name was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connect);
    EXPECT_THAT(error.what(), HasSubstr("certificate"));
  }
}

TEST_F(HttpClientTest, InvalidRequestsAreRefused) {
  FakeHttpServer server(echo);
  std::vector<HttpRequest> requests = {
      makeRequest(server.url("/"), "GET", "", {{"X-Bad", "a\r\nInjected: 1"}}),
      makeRequest(server.url("/"), "GET", "", {{"Bad Name", "v"}}),
      makeRequest(server.url("/"), "GE T"),
      makeRequest(""),
      makeRequest("ftp://127.0.0.1/file"),
      makeRequest("file:///etc/passwd"),
  };
  for (auto& request : requests) {
    EXPECT_EQ(failureKind(client_->send(request)), HttpError::Kind::invalidRequest) << request.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.delay = std::chrono::seconds(30);
    return reply;
  });
  HttpRequest request = makeRequest(server.url("/"));
  request.idleTimeout = std::chrono::milliseconds(200);
  EXPECT_EQ(failureKind(client_->send(request)), HttpError::Kind::timeout);
}

TEST_F(HttpClientTest, StreamThatStallsTimesOut) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  HttpRequest request = makeRequest(server.url("/"));
  request.idleTimeout = std::chrono::milliseconds(200);
  std::string received;
  auto kind = run([&]() -> asio::awaitable<std::optional<HttpError::Kind>> {
    auto stream = co_await client_->open(request);
    try {
      while (auto piece = co_await stream->read()) received += *piece;
    } catch (const HttpError& error) {
      co_return error.kind();
    }
    co_return std::nullopt;
  }());
  release.open();
  EXPECT_EQ(kind, HttpError::Kind::timeout);
  EXPECT_EQ(received, "a");
}

TEST_F(HttpClientTest, CancellingAnAwaitedRequestAbortsTheTransfer) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  asio::cancellation_signal signal;
  std::optional<HttpError::Kind> kind;
  asio::co_spawn(
      context_,
      [&]() -> asio::awaitable<void> {
        try {
          co_await client_->send(makeRequest(server.url("/")));
        } catch (const HttpError& error) {
          kind = error.kind();
        }
      },
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr) { context_.stop(); }));
  asio::co_spawn(
      context_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (server.requests().empty()) {
          timer.expires_after(std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
        }
        signal.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  context_.run();
  release.open();
  EXPECT_EQ(kind, HttpError::Kind::cancelled);
  // The connection was dropped rather than kept for reuse.
  EXPECT_TRUE(server.waitForClosedConnections(1));
}

TEST_F(HttpClientTest, DestroyingAStreamAbortsItsTransfer) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  auto first = run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await client_->open(makeRequest(server.url("/")));
    auto piece = co_await stream->read();
    co_return piece.value_or("");
  }());
  EXPECT_EQ(first, "a");
  // Let the posted abort run, then let the server try to go on.
  context_.restart();
  context_.poll();
  release.open();
  EXPECT_TRUE(server.waitForClosedConnections(1));
}

TEST_F(HttpClientTest, DestroyingTheClientFailsOpenStreams) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  auto kind = run([&]() -> asio::awaitable<std::optional<HttpError::Kind>> {
    auto stream = co_await client_->open(makeRequest(server.url("/")));
    co_await stream->read();
    client_.reset();
    try {
      while (co_await stream->read()) {
      }
    } catch (const HttpError& error) {
      co_return error.kind();
    }
    co_return std::nullopt;
  }());
  release.open();
  EXPECT_EQ(kind, HttpError::Kind::cancelled);
}

TEST_F(HttpClientTest, SlowReaderReceivesALargeStreamIntact) {
  // More than the client buffers, read one piece per turn of the loop: the
  // transfer pauses and resumes without losing or repeating bytes.
  std::vector<std::string> pieces;
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    pieces.push_back(std::string(32 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
    expected += pieces.back();
  }
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = pieces;
    return reply;
  });
  auto received = run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await client_->open(makeRequest(server.url("/")));
    std::string all;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (auto piece = co_await stream->read()) {
      all += *piece;
      timer.expires_after(std::chrono::microseconds(200));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return all;
  }());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(HttpClientTest, ManyConcurrentRequestsFromSeveralThreadsEachGetTheirOwnAnswer) {
  FakeHttpServer server(echo);
  constexpr int kRequests = 40;
  std::atomic<int> correct{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        context_,
        [&, i]() -> asio::awaitable<void> {
          auto response = co_await client_->send(
              makeRequest(server.url("/r" + std::to_string(i)), "POST", std::to_string(i * 7)));
          if (response.body == "POST /r" + std::to_string(i) + " " + std::to_string(i * 7))
            ++correct;
        },
        [&](std::exception_ptr) {
          if (++done == kRequests) context_.stop();
        });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context_.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(correct, kRequests);
}

TEST_F(HttpClientTest, SequentialRequestsReuseTheConnection) {
  FakeHttpServer server(echo);
  for (int i = 0; i < 3; ++i) run(client_->send(makeRequest(server.url("/"))));
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

// Connections of this machine to 127.0.0.1:`port` that the peer has closed and this
// side has not (CLOSE-WAIT, state 08 in /proc/net/tcp).
int halfClosedConnectionsTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "08") ++count;
  }
  return count;
}

// A program that runs its loop until no work is left (a command-line client) ends
// when its last transfer does: neither the kept connection nor the transfer's idle
// deadline holds the loop.
TEST_F(HttpClientTest, ALoopRunToCompletionEndsWithItsLastTransfer) {
  FakeHttpServer server(echo);
  asio::io_context loop;
  auto client = HttpClient::make(loop.get_executor());
  HttpRequest request = makeRequest(server.url("/"));
  request.idleTimeout = std::chrono::seconds(60);
  std::optional<int> status;
  asio::co_spawn(loop, client->send(request), [&](std::exception_ptr error, HttpResponse response) {
    EXPECT_FALSE(error);
    status = response.status;
  });
  const auto started = std::chrono::steady_clock::now();
  std::thread deadline([&] {
    // Keeps a failing run from hanging the suite.
    for (int i = 0; i < 100 && !loop.stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loop.stop();
  });
  loop.run();
  deadline.join();
  EXPECT_EQ(status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, PooledConnectionsThePeerClosesAreClosedWithoutNewTraffic) {
  client_ = HttpClient::make(context_.get_executor(), HttpClient::IdleConnections::watched);
  FakeHttpServer server([](const FakeHttpRequest& request) {
    FakeHttpReply reply = echo(request);
    reply.closeAfterReply = true;
    return reply;
  });
  constexpr int kConnections = 3;
  int answered = 0;
  for (int i = 0; i < kConnections; ++i) {
    asio::co_spawn(context_, client_->send(makeRequest(server.url("/"))),
                   [&](std::exception_ptr error, HttpResponse) {
                     EXPECT_FALSE(error);
                     if (++answered == kConnections) context_.stop();
                   });
  }
  context_.restart();
  context_.run();
  ASSERT_EQ(server.connectionsAccepted(), kConnections);
  ASSERT_TRUE(server.waitForClosedConnections(kConnections));

  // The loop runs, but no request is made.
  const auto wait = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (halfClosedConnectionsTo(server.port()) > 0 &&
           std::chrono::steady_clock::now() < giveUp) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return halfClosedConnectionsTo(server.port());
  };
  EXPECT_EQ(run(wait()), 0);

  // The pool works on: the next request connects afresh and is answered.
  EXPECT_EQ(run(client_->send(makeRequest(server.url("/again")))).status, 200);
}

// Handles are reused from one transfer to the next: nothing of a request may
// carry over into the one after it (method, body, headers, a body-less HEAD).
TEST_F(HttpClientTest, EachRequestCarriesNothingOfTheOneBeforeIt) {
  FakeHttpServer server(echo);
  struct Case {
    std::string method;
    std::string body;
    HttpHeaders headers;
    std::string answer;  // empty for HEAD
  };
  const std::vector<Case> cases = {
      {"PUT",
       "put body",
       {{"X-Only-First", "1"}, {"Content-Type", "text/plain"}},
       "PUT /s put body"},
      {"HEAD", "", {}, ""},
      {"GET", "", {}, "GET /s "},
      {"POST", "", {}, "POST /s "},
      {"DELETE", "", {}, "DELETE /s "},
  };
  for (const auto& c : cases) {
    HttpResponse response =
        run(client_->send(makeRequest(server.url("/s"), c.method, c.body, c.headers)));
    EXPECT_EQ(response.status, 200) << c.method;
    EXPECT_EQ(response.body, c.answer) << c.method;
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].method);
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, "");
    EXPECT_EQ(seen[i].header("X-Only-First"), std::nullopt);
    EXPECT_EQ(seen[i].header("Content-Type"), std::nullopt);
  }
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsUsedUnlessNoProxyExcludesTheHost) {
  FakeHttpServer proxy([](const FakeHttpRequest& request) {
    FakeHttpReply reply;
    reply.status = request.method == "CONNECT" ? 403 : 200;
    reply.body = "via proxy";
    return reply;
  });
  FakeHttpServer direct(echo);
  velkora::testing::ScopedEnvironment proxies{{"http_proxy", proxy.url().c_str()},
                                              {"HTTPS_PROXY", proxy.url().c_str()},
                                              {"NO_PROXY", "127.0.0.1"}};

  auto viaProxy = run(client_->send(makeRequest("http://bedrock.velkora.test/x")));
  EXPECT_EQ(viaProxy.body, "via proxy");
  EXPECT_EQ(proxy.requests().at(0).target, "http://bedrock.velkora.test/x");

  // An https URL goes through a CONNECT tunnel, which this proxy refuses.
  EXPECT_EQ(failureKind(client_->send(makeRequest("https://bedrock.velkora.test/y"))),
            HttpError::Kind::connect);
  EXPECT_EQ(proxy.requests().at(1).method, "CONNECT");
  EXPECT_EQ(proxy.requests().at(1).target, "bedrock.velkora.test:443");

  auto directly = run(client_->send(makeRequest(direct.url("/d"))));
  EXPECT_EQ(directly.body, "GET /d ");
  EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
}  // namespace halvex::net

namespace halvex::net {
namespace {

// Requests from each loop's own thread and from a foreign thread all complete, whole
// and streamed, with one engine per loop.
TEST(SpreadHttpClientTest, ServesRequestsFromEveryLoopAndFromOutside) {
  FakeHttpServer server(echo);
  constexpr int kLoops = 3, kPerLoop = 8;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::any_io_executor> executors;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<asio::io_context>());
    executors.push_back(loops.back()->get_executor());
  }
  auto client = HttpClient::make(executors);

  std::atomic<int> answered{0};
  auto one = [&](int n) -> asio::awaitable<void> {
    HttpResponse whole = co_await client->send(makeRequest(server.url("/w" + std::to_string(n))));
    EXPECT_EQ(whole.body, "GET /w" + std::to_string(n) + " ");
    auto stream = co_await client->open(makeRequest(server.url("/s")));
    std::string body;
    while (auto piece = co_await stream->read()) body += *piece;
    EXPECT_EQ(body, "GET /s ");
    ++answered;
  };
  for (int i = 0; i < kLoops; ++i) {
    for (int n = 0; n < kPerLoop; ++n) asio::co_spawn(*loops[i], one(n), asio::detached);
  }
  // A loop outside the spread: its requests are handed to the clients in turn.
  asio::io_context outside;
  for (int n = 0; n < kPerLoop; ++n) asio::co_spawn(outside, one(n), asio::detached);

  // The loops stay up until every request, their own and the outside ones, is done.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : loops) guards.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  outside.run();
  for (int waited = 0; answered.load() < (kLoops + 1) * kPerLoop && waited < 3000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The client watches its pooled connections until it is gone; then the loops run dry.
  client.reset();
  guards.clear();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), (kLoops + 1) * kPerLoop);
}

}  // namespace
}  // namespace halvex::net

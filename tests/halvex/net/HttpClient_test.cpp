#include "halvex/net/HttpClient.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

#include "halvex/net/AsioHttpClient.h"
#include "halvex/net/CurlHttpClient.h"
#include "halvex/net/NameLookup.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LoopbackAcceptor.h"
#include "tests/support/OpenSslServer.h"
#include "tests/support/RawSocketServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace halvex::net {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using ::testing::Not;
using velkora::testing::FakeHttpReply;
using velkora::testing::FakeHttpRequest;
using velkora::testing::FakeHttpServer;
using velkora::testing::OpenSslServer;
using velkora::testing::RawSocketServer;
using velkora::testing::TestCertificates;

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

// The engines that keep the one contract of HttpClient.h: the default one, and the
// libcurl one that every proxied request takes.
struct AsioEngine {
  static std::shared_ptr<HttpClient> make(
      asio::any_io_executor executor,
      HttpClient::IdleConnections idle = HttpClient::IdleConnections::unwatched) {
    return HttpClient::make(std::move(executor), idle);
  }
};
struct LibcurlEngine {
  static std::shared_ptr<HttpClient> make(
      asio::any_io_executor executor,
      HttpClient::IdleConnections idle = HttpClient::IdleConnections::unwatched) {
    return std::make_shared<CurlHttpClient>(std::move(executor), idle);
  }
};
struct EngineName {
  template <typename Engine>
  static std::string GetName(int) {
    return std::is_same_v<Engine, AsioEngine> ? "Asio" : "Libcurl";
  }
};

template <typename Engine>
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

  // Sends `requests` exchanges at once on the test's loop run by four threads; the
  // number whose answer's body is the one `exchange` expects. `exchange(i)` gives the
  // i-th request and that body.
  int answeredAsExpectedOnFourThreads(
      int requests, const std::function<std::pair<HttpRequest, std::string>(int)>& exchange) {
    std::atomic<int> correct{0};
    std::atomic<int> done{0};
    for (int i = 0; i < requests; ++i) {
      asio::co_spawn(
          context_,
          [&, i]() -> asio::awaitable<void> {
            auto [request, expected] = exchange(i);
            auto response = co_await client_->send(request);
            if (response.body == expected) ++correct;
          },
          [&](std::exception_ptr) {
            if (++done == requests) context_.stop();
          });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context_.run(); });
    for (auto& thread : threads) thread.join();
    return correct;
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

  // What a request came to, whole or streamed: "<status> <body>", or the failure's kind
  // and text.
  std::string outcome(const HttpRequest& request, bool streamed) {
    try {
      if (!streamed) {
        HttpResponse response = run(client_->send(request));
        return std::to_string(response.status) + " " + response.body;
      }
      return run([&]() -> asio::awaitable<std::string> {
        auto stream = co_await client_->open(request);
        std::string body;
        while (auto piece = co_await stream->read()) body += *piece;
        co_return std::to_string(stream->head().status) + " " + body;
      }());
    } catch (const HttpError& error) {
      const char* kinds[] = {"connect", "timeout", "transfer", "cancelled", "invalidRequest"};
      return std::string(kinds[static_cast<int>(error.kind())]) + ": " + error.what();
    }
  }

  asio::io_context context_;
  std::shared_ptr<HttpClient> client_ = Engine::make(context_.get_executor());
};

using Engines = ::testing::Types<AsioEngine, LibcurlEngine>;
TYPED_TEST_SUITE(HttpClientTest, Engines, EngineName);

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

TYPED_TEST(HttpClientTest, SendsEachMethodWithItsBodyAndReturnsTheWholeAnswer) {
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
    HttpResponse response = this->run(this->client_->send(request));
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

TYPED_TEST(HttpClientTest, SendsOnlyTheHeadersTheCallerListed) {
  // A large body would otherwise bring "Expect: 100-continue" and a form
  // content type, neither of which a signed request may gain on the way.
  FakeHttpServer server(echo);
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/big");
  request.body = std::string(2 * 1024 * 1024, 'b');
  request.headers = {{"X-Empty", ""}};
  HttpResponse response = this->run(this->client_->send(request));
  EXPECT_EQ(response.body.size(), std::string("POST /big ").size() + request.body.size());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
  EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen.header("X-Empty"), "");
}

TYPED_TEST(HttpClientTest, ErrorStatusIsAnOrdinaryResponse) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.status = 429;
    reply.headers = {{"x-amzn-ErrorType", "ThrottlingException:http://internal/"}};
    reply.body = R"({"message":"Too many requests"})";
    return reply;
  });
  HttpResponse response = this->run(this->client_->send(makeRequest(server.url("/"))));
  EXPECT_EQ(response.status, 429);
  EXPECT_EQ(response.header("X-Amzn-ErrorType"), "ThrottlingException:http://internal/");
  EXPECT_EQ(response.body, R"({"message":"Too many requests"})");
}

TYPED_TEST(HttpClientTest, StreamHandsOutEachPieceBeforeTheNextIsSent) {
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
  auto pieces = this->run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await this->client_->open(makeRequest(server.url("/s"), "POST"));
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

TYPED_TEST(HttpClientTest, StreamThatBreaksOffGivesItsPiecesThenATransferError) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"first", "second"};
    reply.breakAfterPieces = true;
    return reply;
  });
  std::string received;
  HttpError::Kind kind = HttpError::Kind::invalidRequest;
  bool failed = this->run([&]() -> asio::awaitable<bool> {
    auto stream = co_await this->client_->open(makeRequest(server.url("/")));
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

TYPED_TEST(HttpClientTest, WholeAnswerThatBreaksOffIsATransferError) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"partial"};
    reply.breakAfterPieces = true;
    return reply;
  });
  EXPECT_EQ(this->failureKind(this->client_->send(makeRequest(server.url("/")))),
            HttpError::Kind::transfer);
}

TYPED_TEST(HttpClientTest, RefusedConnectionIsAConnectError) {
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
    this->run(this->client_->send(makeRequest(url)));
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connect);
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1"));
  }
}

TYPED_TEST(HttpClientTest, HttpsToAPlainServerFailsTheTlsHandshake) {
  FakeHttpServer server(echo);
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(this->failureKind(this->client_->send(makeRequest(url))), HttpError::Kind::connect);
}

// The test's own certificate authority, and a server certificate it issued for
// 127.0.0.1, valid today.
struct TlsFixture {
  halvex::testing::TempDir folder;
  TestCertificates certificates{folder.path()};
  TestCertificates::Issued valid =
      certificates.issue("127.0.0.1", -std::chrono::hours(1), std::chrono::hours(24));
};

// Errors of both engines carry the one text a user can act on.
std::string connectFailure(const std::function<HttpResponse()>& send) {
  try {
    send();
    ADD_FAILURE() << "the certificate was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::connect);
    return error.what();
  }
  return "";
}

TYPED_TEST(HttpClientTest, UntrustedCertificateIsRefused) {
  TlsFixture tls;
  auto selfSigned = tls.certificates.issue("127.0.0.1", -std::chrono::hours(1),
                                           std::chrono::hours(24), /*selfSigned=*/true);
  OpenSslServer server(selfSigned.certificate, selfSigned.key);
  if (!server.ready()) GTEST_SKIP() << "the openssl tool is not available";
  EXPECT_THAT(
      connectFailure([&] { return this->run(this->client_->send(makeRequest(server.url()))); }),
      HasSubstr("certificate"));
}

// Trusted through the standard variable OpenSSL reads its trust store from, on the
// direct road and on the proxied one (a proxy named for other hosts): the answer comes
// through for the name on the certificate, and is refused for another name of the
// same host.
TYPED_TEST(HttpClientTest, TrustedCertificateIsAcceptedForItsNameOnly) {
  TlsFixture tls;
  OpenSslServer server(tls.valid.certificate, tls.valid.key);
  if (!server.ready()) GTEST_SKIP() << "the openssl tool is not available";
  velkora::testing::ScopedEnvironment trust{
      {"SSL_CERT_FILE", tls.certificates.authority().c_str()}};
  for (const char* proxy : {static_cast<const char*>(nullptr), "http://127.0.0.1:9"}) {
    SCOPED_TRACE(proxy ? "proxied road" : "direct road");
    velkora::testing::ScopedEnvironment proxies{
        {"https_proxy", proxy}, {"NO_PROXY", proxy ? "127.0.0.1,localhost" : nullptr}};
    HttpResponse response = this->run(this->client_->send(makeRequest(server.url())));
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.body, HasSubstr("<HTML>"));
    EXPECT_THAT(connectFailure([&] {
                  return this->run(this->client_->send(makeRequest(server.url("localhost"))));
                }),
                HasSubstr("certificate"));
  }
}

// Each refusal says why, so that a user knows what to mend.
TYPED_TEST(HttpClientTest, ARefusedCertificateSaysWhy) {
  TlsFixture tls;
  velkora::testing::ScopedEnvironment trust{
      {"SSL_CERT_FILE", tls.certificates.authority().c_str()}};
  const auto day = std::chrono::hours(24);
  const struct {
    const char* name;
    TestCertificates::Issued certificate;
    std::string host;
    const char* why;
  } cases[] = {
      {"expired", tls.certificates.issue("127.0.0.1", -2 * day, -day), "127.0.0.1", "expired"},
      {"not yet valid", tls.certificates.issue("127.0.0.1", day, 2 * day), "127.0.0.1",
       "not valid yet"},
      {"another name", tls.valid, "localhost", "issued for another name"},
      {"untrusted issuer", tls.certificates.issue("127.0.0.1", -day, day, /*selfSigned=*/true),
       "127.0.0.1", "issuer is not trusted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSslServer server(c.certificate.certificate, c.certificate.key);
    if (!server.ready()) GTEST_SKIP() << "the openssl tool is not available";
    EXPECT_THAT(connectFailure([&] {
                  return this->run(this->client_->send(makeRequest(server.url(c.host))));
                }),
                HasSubstr(c.why));
  }
}

TYPED_TEST(HttpClientTest, InvalidRequestsAreRefused) {
  FakeHttpServer server(echo);
  const std::string port = std::to_string(server.port());
  std::vector<HttpRequest> requests = {
      makeRequest(server.url("/"), "GET", "", {{"X-Bad", "a\r\nInjected: 1"}}),
      makeRequest(server.url("/"), "GET", "", {{"Bad Name", "v"}}),
      makeRequest(server.url("/"), "GE T"),
      makeRequest(""),
      makeRequest("ftp://127.0.0.1/file"),
      makeRequest("file:///etc/passwd"),
      // What would go onto the request line raw.
      makeRequest(server.url("/a HTTP/1.0")),
      makeRequest(server.url("/a\tb")),
      makeRequest(server.url("/a\x01?key=Sekrit-Token")),
      makeRequest(server.url("/a\x7f")),
      makeRequest(server.url("/caf\xc3\xa9")),
      makeRequest(server.url("/a\r\nX-Injected: 1")),
      // An IPv6 address needs its brackets to be told from a port.
      makeRequest("http://::1:" + port + "/"),
      makeRequest("http://user:Sekrit-Token@127.0.0.1:" + port + "/"),
  };
  for (auto& request : requests) {
    SCOPED_TRACE(request.url);
    try {
      this->run(this->client_->send(request));
      ADD_FAILURE() << "the request was sent";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpError::Kind::invalidRequest);
      EXPECT_THAT(error.what(), Not(HasSubstr("Sekrit")));
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TYPED_TEST(HttpClientTest, SilentServerTimesOut) {
  FakeHttpServer server([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.delay = std::chrono::seconds(30);
    return reply;
  });
  HttpRequest request = makeRequest(server.url("/"));
  request.idleTimeout = std::chrono::milliseconds(200);
  EXPECT_EQ(this->failureKind(this->client_->send(request)), HttpError::Kind::timeout);
}

TYPED_TEST(HttpClientTest, StreamThatStallsTimesOut) {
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
  auto kind = this->run([&]() -> asio::awaitable<std::optional<HttpError::Kind>> {
    auto stream = co_await this->client_->open(request);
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

TYPED_TEST(HttpClientTest, CancellingAnAwaitedRequestAbortsTheTransfer) {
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
      this->context_,
      [&]() -> asio::awaitable<void> {
        try {
          co_await this->client_->send(makeRequest(server.url("/")));
        } catch (const HttpError& error) {
          kind = error.kind();
        }
      },
      asio::bind_cancellation_slot(signal.slot(),
                                   [&](std::exception_ptr) { this->context_.stop(); }));
  asio::co_spawn(
      this->context_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (server.requests().empty()) {
          timer.expires_after(std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
        }
        signal.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  this->context_.run();
  release.open();
  EXPECT_EQ(kind, HttpError::Kind::cancelled);
  // The connection was dropped rather than kept for reuse.
  EXPECT_TRUE(server.waitForClosedConnections(1));
}

TYPED_TEST(HttpClientTest, DestroyingAStreamAbortsItsTransfer) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  auto first = this->run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await this->client_->open(makeRequest(server.url("/")));
    auto piece = co_await stream->read();
    co_return piece.value_or("");
  }());
  EXPECT_EQ(first, "a");
  // Let the posted abort run, then let the server try to go on.
  this->context_.restart();
  this->context_.poll();
  release.open();
  EXPECT_TRUE(server.waitForClosedConnections(1));
}

TYPED_TEST(HttpClientTest, DestroyingTheClientFailsOpenStreams) {
  Gate release;
  FakeHttpServer server([&](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.pieces = {"a", "b"};
    reply.beforePiece = [&](std::size_t i) {
      if (i == 1) release.wait();
    };
    return reply;
  });
  auto kind = this->run([&]() -> asio::awaitable<std::optional<HttpError::Kind>> {
    auto stream = co_await this->client_->open(makeRequest(server.url("/")));
    co_await stream->read();
    this->client_.reset();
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

TYPED_TEST(HttpClientTest, SlowReaderReceivesALargeStreamIntact) {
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
  auto received = this->run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await this->client_->open(makeRequest(server.url("/")));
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

TYPED_TEST(HttpClientTest, ManyConcurrentRequestsFromSeveralThreadsEachGetTheirOwnAnswer) {
  FakeHttpServer server(echo);
  constexpr int kRequests = 40;
  EXPECT_EQ(this->answeredAsExpectedOnFourThreads(
                kRequests,
                [&](int i) {
                  const std::string path = "/r" + std::to_string(i);
                  const std::string body = std::to_string(i * 7);
                  return std::pair(makeRequest(server.url(path), "POST", body),
                                   "POST " + path + " " + body);
                }),
            kRequests);
}

TYPED_TEST(HttpClientTest, SequentialRequestsReuseTheConnection) {
  FakeHttpServer server(echo);
  for (int i = 0; i < 3; ++i) this->run(this->client_->send(makeRequest(server.url("/"))));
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
TYPED_TEST(HttpClientTest, ALoopRunToCompletionEndsWithItsLastTransfer) {
  FakeHttpServer server(echo);
  asio::io_context loop;
  auto client = TypeParam::make(loop.get_executor());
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

TYPED_TEST(HttpClientTest, PooledConnectionsThePeerClosesAreClosedWithoutNewTraffic) {
  this->client_ =
      TypeParam::make(this->context_.get_executor(), HttpClient::IdleConnections::watched);
  FakeHttpServer server([](const FakeHttpRequest& request) {
    FakeHttpReply reply = echo(request);
    reply.closeAfterReply = true;
    return reply;
  });
  constexpr int kConnections = 3;
  int answered = 0;
  for (int i = 0; i < kConnections; ++i) {
    asio::co_spawn(this->context_, this->client_->send(makeRequest(server.url("/"))),
                   [&](std::exception_ptr error, HttpResponse) {
                     EXPECT_FALSE(error);
                     if (++answered == kConnections) this->context_.stop();
                   });
  }
  this->context_.restart();
  this->context_.run();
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
  EXPECT_EQ(this->run(wait()), 0);

  // The pool works on: the next request connects afresh and is answered.
  EXPECT_EQ(this->run(this->client_->send(makeRequest(server.url("/again")))).status, 200);
}

// Handles are reused from one transfer to the next: nothing of a request may
// carry over into the one after it (method, body, headers, a body-less HEAD).
TYPED_TEST(HttpClientTest, EachRequestCarriesNothingOfTheOneBeforeIt) {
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
        this->run(this->client_->send(makeRequest(server.url("/s"), c.method, c.body, c.headers)));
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

TYPED_TEST(HttpClientTest, ProxyFromTheEnvironmentIsUsedUnlessNoProxyExcludesTheHost) {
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

  auto viaProxy = this->run(this->client_->send(makeRequest("http://bedrock.velkora.test/x")));
  EXPECT_EQ(viaProxy.body, "via proxy");
  EXPECT_EQ(proxy.requests().at(0).target, "http://bedrock.velkora.test/x");

  // An https URL goes through a CONNECT tunnel, which this proxy refuses.
  EXPECT_EQ(this->failureKind(this->client_->send(makeRequest("https://bedrock.velkora.test/y"))),
            HttpError::Kind::connect);
  EXPECT_EQ(proxy.requests().at(1).method, "CONNECT");
  EXPECT_EQ(proxy.requests().at(1).target, "bedrock.velkora.test:443");

  auto directly = this->run(this->client_->send(makeRequest(direct.url("/d"))));
  EXPECT_EQ(directly.body, "GET /d ");
  EXPECT_EQ(proxy.requests().size(), 2u);
}

using Peer = RawSocketServer::Peer;

std::string answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Waits on the test's loop (so that the client's own work runs meanwhile).
asio::awaitable<bool> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
  co_return true;
}

// A server that reports progress ("102 Processing"), works, then drops the connection
// may well have acted on the request: one that must not be done twice is not sent again.
TYPED_TEST(HttpClientTest, ARequestThatIsNotIdempotentIsNeverSentTwice) {
  for (const char* method : {"POST", "PATCH"}) {
    SCOPED_TRACE(method);
    RawSocketServer server([](Peer& peer) {
      if (peer.index() > 0) {
        while (peer.readRequest()) peer.send(answer("sent again"));
        return;
      }
      if (!peer.readRequest() || !peer.send(answer("first")) || !peer.readRequest()) return;
      peer.send("HTTP/1.1 102 Processing\r\n\r\n");
      peer.pause(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(this->run(this->client_->send(makeRequest(server.url()))).body, "first");
    EXPECT_EQ(this->failureKind(this->client_->send(makeRequest(server.url(), method, "{}"))),
              HttpError::Kind::transfer);
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// A kept connection the server has closed meanwhile is found out before the request
// is written on it, so even a request that is never sent twice goes out, once.
TYPED_TEST(HttpClientTest, APostAfterAKeptConnectionWasClosedGoesOutOnANewOne) {
  RawSocketServer server([](Peer& peer) {
    if (!peer.readRequest()) return;
    peer.send(answer(peer.index() == 0 ? "first" : "fresh"));
  });
  EXPECT_EQ(this->run(this->client_->send(makeRequest(server.url()))).body, "first");
  ASSERT_TRUE(server.waitForClosedConnections(1));
  this->run(sleepFor(std::chrono::milliseconds(50)));
  EXPECT_EQ(this->run(this->client_->send(makeRequest(server.url(), "POST", "{}"))).body, "fresh");
  EXPECT_EQ(server.requests().size(), 2u);
}

// A server (or a proxy) that takes a request, works on it and then drops a kept
// connection without a word may well have acted on it: what must not be done twice is
// reported as failed, never sent again; what may be repeated is sent once more, on a new
// connection, and answered there.
TYPED_TEST(HttpClientTest, ADroppedKeptConnectionResendsOnlyWhatIsSafeToRepeat) {
  const struct {
    const char* method;
    const char* body;
    bool reset;  // dropped with a reset rather than a close
    std::optional<std::string> answer;
    std::size_t requests;  // the server received, the first GET included
  } cases[] = {
      {"POST", "{\"bill\":1}", false, std::nullopt, 2},
      {"PATCH", "{\"bill\":1}", false, std::nullopt, 2},
      {"POST", "{\"bill\":1}", true, std::nullopt, 2},
      {"GET", "", false, "sent again", 3},
      {"PUT", "{\"page\":1}", false, "sent again", 3},
      {"DELETE", "", true, "sent again", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.reset ? " reset" : " closed"));
    RawSocketServer server([&](Peer& peer) {
      if (peer.index() > 0) {
        while (peer.readRequest()) peer.send(answer("sent again"));
        return;
      }
      if (!peer.readRequest() || !peer.send(answer("first")) || !peer.readRequest()) return;
      if (!peer.pause(std::chrono::milliseconds(200))) return;
      if (c.reset) peer.reset();
    });
    EXPECT_EQ(this->run(this->client_->send(makeRequest(server.url()))).body, "first");
    const auto request = makeRequest(server.url("/work"), c.method, c.body);
    if (c.answer) {
      EXPECT_EQ(this->run(this->client_->send(request)).body, *c.answer);
    } else {
      EXPECT_EQ(this->failureKind(this->client_->send(request)), HttpError::Kind::transfer);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// An answer whose head is cut short, whose status line is not one, or whose length
// could be read two ways is a failure of the transfer, never a complete answer (nor a
// request refused before sending, which callers do not try again); both roads say why
// in the same words.
TYPED_TEST(HttpClientTest, AnAnswerWithoutATrustworthyHeadIsATransferFailure) {
  const struct {
    const char* name;
    std::string sent;      // then the connection closes
    std::string expected;  // the outcome, or the end of the failure's text
  } cases[] = {
      {"cut off inside a field", "HTTP/1.1 200 OK\r\nContent-Le", "partial message"},
      {"cut off after a field", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "partial message"},
      {"a length too large to hold",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
       "bad Content-Length"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
       "bad Content-Length"},
      {"two different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello!!",
       "multiple Content-Length"},
      {"two different lengths in one field",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\n\r\nhello!!", "multiple Content-Length"},
      {"a length, then chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       "bad Transfer-Encoding"},
      {"chunked, then a length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       "bad Content-Length"},
      {"a status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 5\r\n\r\nhello", "bad status"},
      // Repeating one length is no ambiguity.
      {"the same length twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello", "200 hello"},
  };
  for (const auto& c : cases) {
    RawSocketServer server([&](Peer& peer) {
      if (peer.readRequest()) peer.send(c.sent);
    });
    const bool answered = c.expected.starts_with("200");
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", whole"));
      const std::string outcome = this->outcome(makeRequest(server.url()), streamed);
      if (answered) {
        EXPECT_EQ(outcome, c.expected);
      } else {
        EXPECT_THAT(outcome, ::testing::StartsWith("transfer: HTTP request to 127.0.0.1:"));
        EXPECT_THAT(outcome, ::testing::EndsWith(" failed: " + c.expected));
      }
    }
  }
}

// Both roads hand the body over as the server sent it, under the headers that describe
// it, and ask for no encoding the caller did not ask for.
TYPED_TEST(HttpClientTest, BodiesAreHandedOverAsSent) {
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07"
      "\x00\x86\xa6\x10\x36\x05\x00\x00\x00",
      25);
  std::atomic<int> askedForEncoding{0};
  RawSocketServer server([&](Peer& peer) {
    while (auto request = peer.readRequest()) {
      if (request->find("Accept-Encoding") != std::string::npos) ++askedForEncoding;
      peer.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 25\r\n\r\n" +
                gzipped);
    }
  });
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    EXPECT_EQ(this->outcome(makeRequest(server.url()), streamed), "200 " + gzipped);
  }
  EXPECT_EQ(askedForEncoding, 0);
  // One the caller asks for itself is left to the caller to decode.
  const auto asking = makeRequest(server.url(), "GET", "", {{"Accept-Encoding", "gzip"}});
  HttpResponse response = this->run(this->client_->send(asking));
  EXPECT_EQ(response.body, gzipped);
  EXPECT_EQ(response.header("Content-Encoding"), "gzip");
  EXPECT_EQ(response.header("Content-Length"), "25");
  EXPECT_THAT(server.requests().back(), HasSubstr("\r\nAccept-Encoding: gzip\r\n"));
}

// Bytes that come after a complete answer (beyond its declared length, or on a
// connection switched to another protocol) answer nothing asked: the next request
// never reads them as its answer.
TYPED_TEST(HttpClientTest, BytesNobodyAskedForAreNeverTakenForTheNextAnswer) {
  const struct {
    const char* name;
    std::string first;     // the first answer, as sent
    std::string stray;     // sent a moment later
    std::string expected;  // the first answer's status and body
  } cases[] = {
      {"beyond the declared length", answer("first"), answer("stray"), "200 first"},
      {"after switching protocols",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: other\r\n\r\n", "",
       "101 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocketServer server([&](Peer& peer) {
      if (peer.index() > 0) {
        while (peer.readRequest()) peer.send(answer("second"));
        return;
      }
      if (!peer.readRequest() || !peer.send(c.first)) return;
      peer.pause(std::chrono::milliseconds(50));
      peer.send(c.stray);
      while (peer.readRequest()) peer.send(answer("wrong"));
    });
    HttpRequest request = makeRequest(server.url());
    request.idleTimeout = std::chrono::seconds(5);
    auto first = this->run(this->client_->send(request));
    EXPECT_EQ(std::to_string(first.status) + " " + first.body, c.expected);
    this->run(sleepFor(std::chrono::milliseconds(200)));
    EXPECT_EQ(this->run(this->client_->send(request)).body, "second");
  }
}

// The idle time bounds the silence between bytes, not the whole answer: a head and
// body that trickle in a byte at a time, each well within it, take many times it.
TYPED_TEST(HttpClientTest, AnAnswerTricklingInWithinTheIdleTimeArrives) {
  const std::string trickled =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  RawSocketServer server([&](Peer& peer) {
    while (peer.readRequest()) {
      for (char byte : trickled) {
        if (!peer.pause(std::chrono::milliseconds(15)) || !peer.send(std::string(1, byte))) return;
      }
    }
  });
  HttpRequest request = makeRequest(server.url());
  request.idleTimeout = std::chrono::milliseconds(250);
  EXPECT_EQ(this->run(this->client_->send(request)).body, "hello");
  auto streamed = this->run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await this->client_->open(request);
    std::string body;
    while (auto piece = co_await stream->read()) body += *piece;
    co_return body;
  }());
  EXPECT_EQ(streamed, "hello");
}

// A reader that takes longer than the idle time between two reads does not stop the
// watch: a stall that follows is still reported, as a timeout, in good time.
TYPED_TEST(HttpClientTest, AStallAfterASlowReaderIsStillATimeout) {
  RawSocketServer server([](Peer& peer) {
    if (!peer.readRequest()) return;
    peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n");
    if (!peer.pause(std::chrono::seconds(4))) return;
    peer.send("1\r\nb\r\n0\r\n\r\n");
  });
  HttpRequest request = makeRequest(server.url());
  request.idleTimeout = std::chrono::milliseconds(150);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = this->run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await this->client_->open(request);
    std::string outcome;
    try {
      auto first = co_await stream->read();
      outcome += first.value_or("");
    } catch (const HttpError&) {
      co_return "failed before the slow reader";
    }
    co_await sleepFor(std::chrono::milliseconds(500));
    try {
      while (auto piece = co_await stream->read()) outcome += *piece;
    } catch (const HttpError& error) {
      outcome += error.kind() == HttpError::Kind::timeout ? " timeout" : " other failure";
    }
    co_return outcome;
  }());
  EXPECT_EQ(outcome, "a timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Interim answers without end, or heads too large in all, would hold a request (and
// memory) for as long as the server likes.
TYPED_TEST(HttpClientTest, InterimAnswersWithoutEndAreRefused) {
  const std::string padding = "X-Padding: " + std::string(40 * 1024, 'p') + "\r\n";
  const struct {
    const char* name;
    std::string interim;
    int times;
  } cases[] = {
      {"many", "HTTP/1.1 102 Processing\r\n\r\n", 1000},
      {"large in all", "HTTP/1.1 103 Early Hints\r\n" + padding + "\r\n", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocketServer server([&](Peer& peer) {
      if (!peer.readRequest()) return;
      for (int i = 0; i < c.times; ++i) {
        if (!peer.send(c.interim)) return;
      }
      peer.send(answer("finally"));
      peer.readRequest();
    });
    EXPECT_EQ(this->failureKind(this->client_->send(makeRequest(server.url()))),
              HttpError::Kind::transfer);
  }
}

// A head of exactly `size` bytes: the status line, `fields`, then padding in lines of
// an ordinary length, which a parser takes in one by one.
std::string headOf(std::size_t size, const std::string& statusLine,
                   const std::string& fields = "") {
  std::string head = statusLine + "\r\n" + fields;
  const std::string name = "X-Padding: ";
  while (head.size() + 2 < size) {
    const std::size_t line = std::min<std::size_t>(100, size - 2 - head.size());
    head += name + std::string(line - name.size() - 2, 'p') + "\r\n";
  }
  return head + "\r\n";
}

// The head budgets hold however the bytes arrive: in one burst, which hands the
// parser several heads, or the better part of one, at once, as well as a head at a time.
TYPED_TEST(HttpClientTest, HeadLimitsHoldHoweverTheBytesArrive) {
  const struct {
    const char* name;
    int interimHeads;
    std::size_t interimSize;
    std::size_t finalSize;
    bool accepted;
  } cases[] = {
      {"a final head over its own limit", 0, 0, 80'000, false},
      {"interim heads and a final head over its own limit", 4, 60'000, 80'000, false},
      {"every head within its limit, all over the total", 5, 62'000, 1'000, false},
      {"every head within its limit, all within the total", 4, 60'000, 60'000, true},
  };
  for (const auto& c : cases) {
    for (const bool burst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (burst ? ", in one burst" : ", a head at a time"));
      std::vector<std::string> heads;
      for (int i = 0; i < c.interimHeads; ++i) {
        heads.push_back(headOf(c.interimSize, "HTTP/1.1 103 Early Hints"));
      }
      heads.push_back(headOf(c.finalSize, "HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok");
      RawSocketServer server([&](Peer& peer) {
        if (!peer.readRequest()) return;
        std::string all;
        for (const auto& head : heads) {
          if (burst) {
            all += head;
          } else if (!peer.send(head) || !peer.pause(std::chrono::milliseconds(20))) {
            return;
          }
        }
        peer.send(all);
        peer.readRequest();
      });
      if (c.accepted) {
        auto response = this->run(this->client_->send(makeRequest(server.url())));
        EXPECT_EQ(std::to_string(response.status) + " " + response.body, "200 ok");
      } else {
        EXPECT_EQ(this->failureKind(this->client_->send(makeRequest(server.url()))),
                  HttpError::Kind::transfer);
      }
    }
  }
}

// A TLS server scripted as the early-answer cases need: the first connection gets
// `first` as soon as its request's head has come, the body left unread, and is then
// held open or closed; a later one answers each head with "fresh".
class EarlyAnsweringTlsServer {
 public:
  EarlyAnsweringTlsServer(const TestCertificates::Issued& certificate, std::string first,
                          bool holdOpen)
      : context_(SSL_CTX_new(TLS_server_method())), first_(std::move(first)), holdOpen_(holdOpen) {
    SSL_CTX_use_certificate_chain_file(context_, certificate.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM);
  }
  ~EarlyAnsweringTlsServer() {
    acceptor_.stop();
    SSL_CTX_free(context_);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
  }
  int heads() const { return heads_; }

 private:
  void serve(int fd, int index) {
    // OpenSSL writes to the socket with write(2): a client that has gone is an error
    // for this thread, not a signal for the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    std::string received;
    char chunk[16 * 1024];
    while (SSL_accept(ssl) == 1) {
      const auto end = received.find("\r\n\r\n");
      if (end == std::string::npos) {
        const int got = SSL_read(ssl, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      ++heads_;
      received.erase(0, end + 4);
      const std::string reply = index == 0 ? first_ : answer("fresh");
      if (SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) <= 0) break;
      if (index == 0) {
        if (holdOpen_) acceptor_.sleepUnlessStopped(std::chrono::seconds(30));
        break;
      }
    }
    SSL_free(ssl);
  }

  SSL_CTX* context_;
  std::string first_;
  bool holdOpen_;
  std::atomic<int> heads_{0};
  // Last: its threads use the members above.
  velkora::testing::LoopbackAcceptor acceptor_{[this](int fd, int index) { serve(fd, index); }};
};

// A server may refuse a request on its head alone and answer before it has read the
// body. That answer is what the caller gets, whether the server then waits or closes,
// from send() and open() alike, plain or over TLS; the request is not sent again, and
// its connection, on which the request was cut short, does not carry the next one.
TYPED_TEST(HttpClientTest, AnAnswerSentBeforeTheBodyWasReadIsTheAnswer) {
  TlsFixture tls;
  velkora::testing::ScopedEnvironment trust{
      {"SSL_CERT_FILE", tls.certificates.authority().c_str()}};
  const std::string refusal =
      "HTTP/1.1 413 Content Too Large\r\nContent-Length: 9\r\n\r\ntoo large";
  std::string hints;
  while (hints.size() < 100 * 1024) hints += headOf(5'000, "HTTP/1.1 103 Early Hints");
  const struct {
    const char* name;
    std::string answer;
    bool serverWaits;
  } cases[] = {
      {"the server waits", refusal, true},
      {"the server closes", refusal, false},
      {"the server waits, the answer after 100 KiB of interim ones", hints + refusal, true},
  };
  const std::string body(8 * 1024 * 1024, 'b');
  for (const bool secure : {false, true}) {
    for (const auto& c : cases) {
      for (const bool streamed : {false, true}) {
        // Over TLS, libcurl now and then writes into the closed connection before it
        // has read the answer there, and reports the failed send.
        if (std::is_same_v<TypeParam, LibcurlEngine> && secure && !c.serverWaits) continue;
        SCOPED_TRACE(std::string(secure ? "TLS, " : "plain, ") + c.name +
                     (streamed ? ", streamed" : ", whole"));
        std::optional<RawSocketServer> plainServer;
        std::optional<EarlyAnsweringTlsServer> tlsServer;
        if (secure) {
          tlsServer.emplace(tls.valid, c.answer, c.serverWaits);
        } else {
          plainServer.emplace([&](Peer& peer) {
            if (peer.index() > 0) {
              while (peer.readRequest()) peer.send(answer("fresh"));
              return;
            }
            if (!peer.readHead() || !peer.send(c.answer)) return;
            if (c.serverWaits) peer.pause(std::chrono::seconds(30));
          });
        }
        const auto url = [&](const std::string& path) {
          return secure ? tlsServer->url(path) : plainServer->url(path);
        };
        HttpRequest request = makeRequest(url("/upload"), "POST", body);
        request.idleTimeout = std::chrono::seconds(3);
        EXPECT_EQ(this->outcome(request, streamed), "413 too large");
        HttpRequest next = makeRequest(url("/"));
        next.idleTimeout = std::chrono::seconds(3);
        EXPECT_EQ(this->run(this->client_->send(next)).body, "fresh");
        EXPECT_EQ(secure ? tlsServer->heads() : static_cast<int>(plainServer->requests().size()),
                  2);
      }
    }
  }
}

// A large request goes out while its answer is watched for: on a loop run by several
// threads, each gets its own answer, whether the server read all of it first or
// answered on its head alone.
TYPED_TEST(HttpClientTest, LargeRequestsFromSeveralThreadsEachGetTheirOwnAnswer) {
  FakeHttpServer echoing(echo);
  RawSocketServer refusing([](Peer& peer) {
    if (!peer.readHead()) return;
    // A body that did fit in the sockets' buffers was sent whole, and its connection would
    // be kept but for the close announced.
    peer.send(
        "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 9\r\n\r\n"
        "too large");
    peer.pause(std::chrono::seconds(30));
  });
  constexpr int kRequests = 16;
  EXPECT_EQ(
      this->answeredAsExpectedOnFourThreads(
          kRequests,
          [&](int i) {
            const std::string body(i % 2 ? 4 * 1024 * 1024 : 300 * 1024,
                                   static_cast<char>('a' + i));
            const bool echoed = i % 4 < 2;
            HttpRequest request = makeRequest(
                echoed ? echoing.url("/r" + std::to_string(i)) : refusing.url(), "POST", body);
            request.idleTimeout = std::chrono::seconds(5);
            return std::pair(std::move(request), echoed ? "POST /r" + std::to_string(i) + " " + body
                                                        : std::string("too large"));
          }),
      kRequests);
}

// Cancelling a request whose large body waits on a server that reads no more ends it
// at once, as cancelled.
TYPED_TEST(HttpClientTest, CancellingARequestWhoseBodyWaitsOnThePeerEndsIt) {
  RawSocketServer server([](Peer& peer) {
    if (peer.readHead()) peer.pause(std::chrono::seconds(30));
  });
  asio::cancellation_signal signal;
  std::optional<HttpError::Kind> kind;
  HttpRequest request = makeRequest(server.url(), "POST", std::string(8 * 1024 * 1024, 'b'));
  request.idleTimeout = std::chrono::seconds(20);
  asio::co_spawn(
      this->context_,
      [&]() -> asio::awaitable<void> {
        try {
          co_await this->client_->send(request);
        } catch (const HttpError& error) {
          kind = error.kind();
        }
      },
      asio::bind_cancellation_slot(signal.slot(),
                                   [&](std::exception_ptr) { this->context_.stop(); }));
  asio::co_spawn(
      this->context_,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (server.requests().empty()) {
          timer.expires_after(std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
        }
        timer.expires_after(std::chrono::milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
        signal.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  const auto started = std::chrono::steady_clock::now();
  this->context_.run();
  EXPECT_EQ(kind, HttpError::Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A proxy's password never reaches an error text (which callers pass on and log),
// whatever fails and however the proxy is spelled.
TYPED_TEST(HttpClientTest, NoErrorTextCarriesAProxyPassword) {
  FakeHttpServer refusingProxy([](const FakeHttpRequest&) {
    FakeHttpReply reply;
    reply.status = 407;
    return reply;
  });
  const std::string closed = "127.0.0.1:9";
  const std::string refusing = "127.0.0.1:" + std::to_string(refusingProxy.port());
  const struct {
    const char* variable;
    std::string proxy;
    const char* url;
  } cases[] = {
      {"https_proxy", "http://user:Sekrit-Pw@[bad", "https://bedrock.velkora.test/"},
      {"http_proxy", "http://user:Sekrit-Pw@" + closed, "http://bedrock.velkora.test/"},
      {"http_proxy", "user:Sekrit-Pw@" + closed, "http://bedrock.velkora.test/"},
      {"HTTPS_PROXY", "http://user:Sekrit-Pw@" + refusing, "https://bedrock.velkora.test/"},
      {"ALL_PROXY", "socks5h://user:Sekrit-Pw@" + closed, "https://bedrock.velkora.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    velkora::testing::ScopedEnvironment proxy{{c.variable, c.proxy.c_str()}};
    try {
      this->run(this->client_->send(makeRequest(c.url)));
      ADD_FAILURE() << "the request did not fail";
    } catch (const HttpError& error) {
      EXPECT_THAT(error.what(), Not(HasSubstr("Sekrit-Pw")));
    }
  }
}

// The connect timeout bounds the whole way to a connection, name lookup included,
// even when the system's resolver never answers.
TEST(AsioHttpClientTest, ConnectTimeoutCoversTheNameLookup) {
  asio::io_context context;
  auto lookups = std::make_shared<std::vector<NameLookupDone>>();
  auto client = std::make_shared<AsioHttpClient>(
      context.get_executor(), HttpClient::IdleConnections::unwatched,
      [lookups](const std::string&, std::uint16_t, NameLookupDone done) {
        lookups->push_back(std::move(done));  // never answered
      });
  HttpRequest request = makeRequest("http://unanswered.velkora.test/");
  request.connectTimeout = std::chrono::milliseconds(200);
  std::optional<HttpError::Kind> kind;
  asio::co_spawn(context, client->send(request), [&](std::exception_ptr error, HttpResponse) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const HttpError& failure) {
      kind = failure.kind();
    }
    context.stop();
  });
  const auto started = std::chrono::steady_clock::now();
  // Keeps a failing run from hanging the suite.
  asio::steady_timer giveUp(context, std::chrono::seconds(5));
  giveUp.async_wait([&](boost::system::error_code) { context.stop(); });
  context.run();
  EXPECT_EQ(kind, HttpError::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(lookups->size(), 1u);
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

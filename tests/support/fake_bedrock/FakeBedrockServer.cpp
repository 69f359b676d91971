/*
 * Serves HTTP on the loopback address with coroutines on one io_context: start() spawns an accept
 * loop, and that spawns a session per connection. A session reads a request, answers control
 * routes at once, and otherwise records the request, has the authenticator check it, asks the
 * script for a FakeReply and carries that reply out with its waits, chunks and deliberate cuts. It
 * loops for the next request while keep-alive holds; leaving the coroutine destroys the stream,
 * which closes the connection. Sessions share the script and the last-request text, the latter
 * under its own mutex.
 */
#include "tests/support/fake_bedrock/FakeBedrockServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <random>

namespace velkora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using asio::ip::tcp;

namespace {

// Completion errors come back as the first tuple element instead of being thrown, so each co_await
// site has to look at its error code itself.
constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;

// Thirty-two random hex digits with a dash before digits 8, 12, 16 and 20, which gives the
// 8-4-4-4-12 grouping of a UUID; no version bits are set.
std::string requestId() {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kHex[random() & 15];
  }
  return id;
}

// Keeps the bearer key and session token out of the recorded request. Header names match in any
// case, but the scheme must read exactly "Bearer "; a SigV4 authorization value passes through
// unchanged, so tests can inspect it.
std::string redactedValue(std::string_view name, std::string_view value) {
  if (beast::iequals(name, "x-amz-security-token")) return "<redacted>";
  if (beast::iequals(name, "authorization") && value.starts_with("Bearer ")) {
    return "Bearer <redacted>";
  }
  return std::string(value);
}

// Headers become an array of [name, value] pairs rather than an object, so repeated names and
// their order survive.
std::string describe(const ReceivedRequest& request) {
  json::array headers;
  for (const auto& [name, value] : request.headers) {
    headers.push_back(json::array{json::string(name), json::string(redactedValue(name, value))});
  }
  return json::serialize(json::object{{"method", request.method},
                                      {"target", request.target},
                                      {"headers", std::move(headers)},
                                      {"body", request.body}});
}

http::response<http::string_body> errorResponse(int status, std::string_view type, std::string body,
                                                unsigned version, bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set(http::field::content_type, "application/json");
  response.set("x-amzn-RequestId", requestId());
  // The type is followed by a colon and a URI, so a client has to cut at the first colon before
  // comparing the name.
  response.set("x-amzn-ErrorType",
               std::string(type) + ":http://internal.amazon.com/coral/com.amazon.bedrock/");
  response.body() = std::move(body);
  response.keep_alive(keepAlive);
  // Derives Content-Length from the body, so it must come after the body is set.
  response.prepare_payload();
  return response;
}

http::response<http::string_body> okJson(std::string body, unsigned version, bool keepAlive) {
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, "application/json");
  response.set("x-amzn-RequestId", requestId());
  response.body() = std::move(body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

// The head of a 200 JSON answer announcing `length` bytes that will not all come.
http::response<http::empty_body> cutJsonHead(std::size_t length, unsigned version) {
  // The length is set by hand because the message type has an empty body: prepare_payload() would
  // announce 0 instead of `length`.
  http::response<http::empty_body> head{http::status::ok, version};
  head.set(http::field::content_type, "application/json");
  head.set(http::field::content_length, std::to_string(length));
  return head;
}

http::response<http::empty_body> streamHead(unsigned version, bool keepAlive) {
  http::response<http::empty_body> head{http::status::ok, version};
  head.set(http::field::content_type, "application/vnd.amazon.eventstream");
  head.set("x-amzn-RequestId", requestId());
  // Only announces chunked coding. The session writes the chunks itself and must end them with the
  // last chunk for the client to see a complete body.
  head.chunked(true);
  head.keep_alive(keepAlive);
  return head;
}

std::string messageBody(std::string_view message) {
  return json::serialize(json::object{{"message", message}});
}

http::response<http::empty_body> continueResponse(unsigned version) {
  return http::response<http::empty_body>{http::status::continue_, version};
}

// The secret a request carries: its session token, else its bearer key.
std::string credential(const ReceivedRequest& request) {
  // A session token returns at once while a bearer key is only remembered, so the token wins
  // whatever the header order. A request with neither yields an empty string.
  std::string bearer;
  for (const auto& [name, value] : request.headers) {
    if (beast::iequals(name, "x-amz-security-token")) return value;
    if (beast::iequals(name, "authorization") && value.starts_with("Bearer "))
      bearer = value.substr(7);
  }
  return bearer;
}

bool isControlTarget(std::string_view target) { return target.starts_with("/_fake/"); }

}  // namespace

// The acceptor opens, binds and listens right here, so a taken port throws from the constructor.
// Port 0 lets the system pick a free one, which port() then reads back; clients may connect before
// start() and wait in the backlog.
FakeBedrockServer::FakeBedrockServer(asio::io_context& context, RequestAuthenticator authenticator,
                                     unsigned short port)
    : context_(context),
      acceptor_(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
      authenticator_(std::move(authenticator)) {}

unsigned short FakeBedrockServer::port() const { return acceptor_.local_endpoint().port(); }

// The detached coroutine keeps using this object, so the server must outlive the running of the
// context.
void FakeBedrockServer::start() { asio::co_spawn(context_, acceptLoop(), asio::detached); }

asio::awaitable<void> FakeBedrockServer::acceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kUseAwaitable);
    // An aborted accept means the acceptor was closed or cancelled and ends the loop; after
    // another error the server goes on listening.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // The head and each event leave as separate writes; without this the first event
    // waits on the client's delayed acknowledgement, like no real service does.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    asio::co_spawn(context_, session(std::move(socket)), asio::detached);
  }
}

// Answers the control routes without touching the recorded request or the script's counters, so a
// test can poll them without disturbing what it measures. An unknown name under the prefix gets a
// 404 with an empty body.
http::response<http::string_body> FakeBedrockServer::controlResponse(std::string_view target,
                                                                     unsigned version,
                                                                     bool keepAlive) {
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, "application/json");
  if (target == "/_fake/counters") {
    json::object counters;
    for (const auto& [key, count] : script_.counters()) counters[key] = count;
    response.body() = json::serialize(counters);
  } else if (target == "/_fake/last-request") {
    std::lock_guard lock(lastRequestMutex_);
    response.body() = lastRequest_;
  } else {
    response.result(http::status::not_found);
  }
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> FakeBedrockServer::unknownOperation(unsigned version,
                                                                      bool keepAlive) {
  return errorResponse(404, "UnknownOperationException", messageBody("Unknown operation"), version,
                       keepAlive);
}

asio::awaitable<bool> FakeBedrockServer::pause(beast::tcp_stream& stream,
                                               std::chrono::milliseconds delay,
                                               const std::string& hangUpKey) {
  using namespace asio::experimental::awaitable_operators;
  // The timer starts when it is constructed, so both branches below wait the same `delay`.
  asio::steady_timer timer(context_, delay);
  if (hangUpKey.empty()) {
    co_await timer.async_wait(kUseAwaitable);
    co_return false;
  }
  // Nothing more is expected from the client while it waits for this reply, so anything
  // readable is its departure.
  char byte = 0;
  // Whichever operation finishes first cancels the other: index 0 is the timer, index 1 the
  // receive. The receive bypasses the session's buffer, so a byte it takes is lost to the parser;
  // that is harmless because the caller ends the session on true.
  auto outcome = co_await (timer.async_wait(kUseAwaitable) ||
                           stream.socket().async_receive(asio::buffer(&byte, 1), kUseAwaitable));
  if (outcome.index() == 0) co_return false;
  script_.countHangUp(hangUpKey);
  co_return true;
}

asio::awaitable<void> FakeBedrockServer::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may pull in the start of the next request, which the
  // following round must find here.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each round needs a fresh one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(64 * 1024);
    // One 60-second limit covers head and body together, and also how long an idle keep-alive
    // connection stays open.
    stream.expires_after(std::chrono::seconds(60));
    // Head and body are read separately so that a client sending "Expect: 100-continue" can be
    // told to go on before its body is awaited.
    auto [headError, headBytes] =
        co_await http::async_read_header(stream, buffer, parser, kUseAwaitable);
    if (headError) co_return;
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      // Without it a client waits out its own timeout before sending the body.
      http::response<http::empty_body> proceed = continueResponse(parser.get().version());
      auto [continueError, continueBytes] =
          co_await http::async_write(stream, proceed, kUseAwaitable);
      if (continueError) co_return;
    }
    auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, kUseAwaitable);
    if (readError) co_return;
    // Lifts the read limit, since a scripted reply may wait far longer than 60 seconds between
    // writes.
    stream.expires_never();
    http::request<http::string_body> request = parser.release();
    const bool keepAlive = request.keep_alive();
    const unsigned version = request.version();

    // True means the connection can take another request: the write succeeded and the client asked
    // for keep-alive. The response is taken by value so that it lives in the coroutine frame until
    // the write is done.
    auto writeWhole = [&](http::response<http::string_body> response) -> asio::awaitable<bool> {
      auto [ec, n] = co_await http::async_write(stream, response, kUseAwaitable);
      co_return !ec && keepAlive;
    };

    // Only GET is served here; another method on the same prefix goes through authentication like
    // an ordinary request.
    if (request.method() == http::verb::get && isControlTarget(request.target())) {
      if (!co_await writeWhole(controlResponse(request.target(), version, keepAlive))) co_return;
      continue;
    }

    ReceivedRequest received;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    for (const auto& field : request) {
      received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    received.body = request.body();
    {
      // Recorded before authentication, so a refused request shows up too. The inner scope
      // releases the mutex before the next co_await.
      std::lock_guard lock(lastRequestMutex_);
      lastRequest_ = describe(received);
    }

    // A refused request never reaches the script, so it neither bumps a counter nor uses up a
    // reply of the model script.
    if (auto rejection = authenticator_.check(received, std::chrono::system_clock::now())) {
      if (!co_await writeWhole(errorResponse(rejection->status, rejection->errorType,
                                             messageBody(rejection->message), version,
                                             keepAlive))) {
        co_return;
      }
      continue;
    }
    if (request.method() != http::verb::post) {
      if (!co_await writeWhole(unknownOperation(version, keepAlive))) {
        co_return;
      }
      continue;
    }

    // Must stay alive until the writes below finish, because the asio buffers only point into its
    // body and steps.
    const FakeReply reply = script_.reply(received.target, received.body, credential(received));
    if (reply.delay.count() > 0 && co_await pause(stream, reply.delay, reply.hangUpKey)) co_return;
    switch (reply.kind) {
      case FakeReply::Kind::drop:
        co_return;  // the socket closes with the stream, no answer written

      case FakeReply::Kind::error:
        if (!co_await writeWhole(
                errorResponse(reply.status, reply.errorType, reply.body, version, keepAlive))) {
          co_return;
        }
        // Inside the switch, `continue` applies to the enclosing loop and goes on to the next
        // request.
        continue;

      case FakeReply::Kind::whole: {
        if (!reply.cutAfterBody) {
          if (!co_await writeWhole(okJson(reply.body, version, keepAlive))) co_return;
          continue;
        }
        // The head announces the full body size and half of it follows: for a body of 101 bytes,
        // Content-Length is 101 and 50 bytes are sent. The result of that write is not needed, as
        // the connection closes either way.
        http::response<http::empty_body> head = cutJsonHead(reply.body.size(), version);
        http::response_serializer<http::empty_body> serializer{head};
        auto [headError, headBytes] =
            co_await http::async_write_header(stream, serializer, kUseAwaitable);
        if (headError) co_return;
        co_await asio::async_write(stream, asio::buffer(reply.body.data(), reply.body.size() / 2),
                                   kUseAwaitable);
        co_return;  // the cut: fewer bytes than announced
      }

      case FakeReply::Kind::stream: {
        http::response<http::empty_body> head = streamHead(version, keepAlive);
        http::response_serializer<http::empty_body> serializer{head};
        auto [headError, headBytes] =
            co_await http::async_write_header(stream, serializer, kUseAwaitable);
        if (headError) co_return;
        // Each step leaves as its own chunk after its own delay, so the client sees the pacing the
        // script asked for. A client leaving during a wait, or a failed write, ends the session.
        for (const auto& step : reply.steps) {
          if (step.delay.count() > 0 && co_await pause(stream, step.delay, reply.hangUpKey))
            co_return;
          auto [ec, n] = co_await asio::async_write(
              stream, http::make_chunk(asio::buffer(step.bytes)), kUseAwaitable);
          if (ec) co_return;
        }
        // Without the last chunk the client can tell that the body is incomplete, even when each
        // event frame it received was whole.
        if (reply.cutAfterSteps) co_return;
        auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), kUseAwaitable);
        if (ec || !keepAlive) co_return;
        continue;
      }
    }
  }
}

}  // namespace velkora::testing

/*
 * Drives an HTTP server end to end over loopback sockets: tests register coroutine handlers, start
 * serving, then check what a blocking client receives, often from hand-written request bytes. The
 * fixture-based tests add routes first and call serve() afterwards, since routes and limits are
 * refused once serving has begun. Tests of shutdown, deadlines and start failures build their own
 * application on a shared loop group, bind to port 0 and read the real port back from
 * localEndpoint(). Handlers run on the loops while the test body runs on its own thread, so the
 * two meet through promises, atomics, a mutex or the answer itself.
 */
#include "velkora/http/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "halvex/core/DecodingError.h"
#include "halvex/core/DomainError.h"
#include "tests/velkora/http/ServingApplication.h"
#include "tests/velkora/http/TestClient.h"
#include "velkora/http/Abort.h"
#include "velkora/http/BodyStreamWriter.h"

namespace velkora::http {
namespace {

namespace bhttp = boost::beast::http;
namespace json = boost::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ServingApplication;
using ::testing::StartsWith;
using testing::TestClient;

// Returns a copy, because the parsed document is a temporary that dies with the statement. A body
// that is not JSON or has no "error" object makes this throw, which fails the calling test, so it
// is called for refusals and not for successful answers.
json::object errorOf(const testing::ClientResponse& response) {
  return json::parse(response.body()).as_object().at("error").as_object();
}

// True when the server has sent something (or closed) within `wait`.
bool answerWaiting(TestClient& client, std::chrono::milliseconds wait) {
  // Bytes read past an earlier answer already sit in the client's buffer, where poll() cannot see
  // them. Without this check a waiting answer would be missed.
  if (client.buffer().size() != 0) return true;
  // POLLIN is also raised when the peer closes, so a true result means a read would not block, not
  // that an answer is there. A timeout (0) and a poll error (-1) both give false.
  pollfd watched{client.socket().native_handle(), POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
}

// GoogleTest builds a new fixture object for each test, so routes registered in one test are not
// seen by another.
class ApplicationTest : public ServingApplication {};

// Runs every case through one client, so an answer that left stray bytes behind or closed the
// connection would upset the case after it. Refusals are expected to keep the connection alive
// just as successes do.
TEST_F(ApplicationTest, RoutesByMethodAndPathOnOneKeepAliveConnection) {
  app->get({"v1", "models"}, [](Request) -> boost::asio::awaitable<Response> {
    co_return Response::json(bhttp::status::ok, R"({"object":"list"})");
  });
  app->post({"v1", "echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  serve();

  struct Case {
    bhttp::verb method;
    std::string target;
    std::string body;
    unsigned status;
    std::string expected;  // body, or the error message
  };
  // The query string takes no part in matching, and empty path segments are dropped:
  // "//v1//models/" still finds {"v1", "models"}. A path must match in full, so "/v1/models/extra"
  // is a 404, while a known path with an unregistered method is a 405.
  const Case cases[] = {
      {bhttp::verb::get, "/v1/models", "", 200, R"({"object":"list"})"},
      {bhttp::verb::get, "/v1/models?limit=1", "", 200, R"({"object":"list"})"},
      {bhttp::verb::get, "//v1//models/", "", 200, R"({"object":"list"})"},
      {bhttp::verb::post, "/v1/echo", "hello", 200, "hello"},
      {bhttp::verb::post, "/v1/echo", "", 200, ""},
      {bhttp::verb::get, "/v1/model", "", 404, "Invalid URL (GET /v1/model)"},
      {bhttp::verb::get, "/v1/models/extra", "", 404, "Invalid URL (GET /v1/models/extra)"},
      {bhttp::verb::get, "/v1/echo", "", 405, "Method not allowed (GET /v1/echo)"},
      {bhttp::verb::put, "/v1/models", "x", 405, "Method not allowed (PUT /v1/models)"},
  };
  TestClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = client.request(c.method, c.target, c.body);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_TRUE(response.keep_alive());
    if (c.status == 200) {
      EXPECT_EQ(response.body(), c.expected);
    } else {
      EXPECT_EQ(response[bhttp::field::content_type], "application/json");
      auto error = errorOf(response);
      // at() throws for a missing member, so "param" and "code" must be present and null, not left
      // out.
      EXPECT_EQ(error.at("message").as_string(), c.expected);
      EXPECT_EQ(error.at("type").as_string(), "invalid_request_error");
      EXPECT_TRUE(error.at("param").is_null());
      EXPECT_TRUE(error.at("code").is_null());
    }
  }
  // A 405 names the methods the path does have. HEAD is listed beside GET although it was not
  // registered, because GET routes answer it too.
  EXPECT_EQ(client.request(bhttp::verb::get, "/v1/echo")[bhttp::field::allow], "POST");
  EXPECT_EQ(client.request(bhttp::verb::put, "/v1/models")[bhttp::field::allow], "GET, HEAD");
}

// Works on the raw text of the answers, because a HEAD answer may announce a Content-Length with
// no body behind it, which an ordinary response parser would wait for.
TEST_F(ApplicationTest, HeadIsAnsweredWhereverGetIsAndNeverWithABody) {
  app->get({"v1", "models"}, [](Request) -> boost::asio::awaitable<Response> {
    co_return Response::json(bhttp::status::ok, R"({"object":"list","data":[]})");
  });
  app->post({"v1", "echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  // Lives outside the handler so that the writer can be examined after the answers have been read.
  // It is captured by reference and must outlive the serving of that request.
  std::shared_ptr<BodyStreamWriter> streamed;
  app->get({"stream"}, [&streamed](Request) -> boost::asio::awaitable<Response> {
    streamed = std::make_shared<BodyStreamWriter>();
    // Puts a piece in the stream that a HEAD answer must drop. Were it sent, the search for the
    // fifth status line below would land on chunk data and fail.
    streamed->write("data: one\n\n");
    Response response;
    response.setStreamBody(streamed);
    co_return response;
  });
  serve();

  TestClient client(port());
  // Builds one request without a body. `extra` must hold whole header lines, each with its own
  // line end, because the lambda adds nothing but the empty line that ends the head.
  const auto request = [&client](std::string_view method, std::string_view target,
                                 std::string_view extra = "") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + client.host() +
           "\r\n" + std::string(extra) + "\r\n";
  };
  // One keep-alive connection: a body after any HEAD answer would be read as the head of
  // the next answer.
  client.sendRaw(request("HEAD", "/v1/models") + request("HEAD", "/v1/echo") +
                 request("HEAD", "/missing") + request("HEAD", "/stream") +
                 request("GET", "/v1/models", "Connection: close\r\n"));
  // Reading to the end works because the fifth request asks for the connection to be closed.
  const std::string all = client.readUntilClose();
  std::vector<std::string> heads;
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    // Each answer must begin exactly where the previous head ended. The 9 is the length of
    // "HTTP/1.1 "; the assertion is fatal so that the indexing into `heads` below is not reached
    // with too few entries.
    ASSERT_EQ(all.compare(at, 9, "HTTP/1.1 "), 0) << "answer " << i << " of:\n" << all;
    const std::size_t end = all.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    // Adding 4 takes in the closing empty line, so every header line in the stored head ends in a
    // line end, as the patterns below expect.
    heads.push_back(all.substr(at, end + 4 - at));
    at = end + 4;
  }
  const std::string getBody = all.substr(at);
  EXPECT_EQ(getBody, R"({"object":"list","data":[]})");
  // HEAD has to announce the length that GET would send. The body here has 27 bytes, so both
  // heads[0] and heads[4] must contain "Content-Length: 27".
  const std::string length = "Content-Length: " + std::to_string(getBody.size()) + "\r\n";
  EXPECT_THAT(heads[0], StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(heads[0], HasSubstr(length));
  EXPECT_THAT(heads[0], HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_THAT(heads[1], StartsWith("HTTP/1.1 405"));
  EXPECT_THAT(heads[1], HasSubstr("Allow: POST\r\n"));
  EXPECT_THAT(heads[2], StartsWith("HTTP/1.1 404"));
  EXPECT_THAT(heads[3], StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(heads[3], HasSubstr("Transfer-Encoding: chunked\r\n"));
  EXPECT_TRUE(streamed->isClosed()) << "the stream's producer is told nobody reads it";
  EXPECT_THAT(heads[4], StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(heads[4], HasSubstr(length));

  // Refused before routing, too.
  TestClient refused(port());
  // A host that is not the local one is turned away with 403 although the route exists. The empty
  // line being the last four bytes shows that the error body was left out for HEAD here as well.
  refused.sendRaw("HEAD /v1/models HTTP/1.1\r\nHost: attacker.example\r\n\r\n");
  const std::string answer = refused.readUntilClose();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 403"));
  EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer;
}

// Covers the tolerance for a stray line end between requests and its bound: one empty line is
// skipped, two are a bad request.
TEST_F(ApplicationTest, OneEmptyLineBeforeARequestIsIgnored) {
  app->get({"ping"}, [](Request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, "pong");
  });
  app->post({"echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  serve();
  TestClient client(port());
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: " + client.host() + "\r\n\r\n";
  client.sendRaw("\r\n" + ping);
  EXPECT_EQ(client.read().value().body(), "pong");
  // A body followed by a line end, as some clients send it.
  client.sendRaw("POST /echo HTTP/1.1\r\nHost: " + client.host() +
                 "\r\nContent-Length: 3\r\n\r\nabc\r\n" + ping);
  // Content-Length ends the first body after "abc", so the line end behind it counts as the single
  // empty line allowed before the next request.
  EXPECT_EQ(client.read().value().body(), "abc");
  EXPECT_EQ(client.read().value().body(), "pong");

  TestClient twice(port());
  // The second empty line is taken for a request line, which gives 400 and ends the connection;
  // readUntilClose() would not return otherwise.
  twice.sendRaw("\r\n\r\n" + ping);
  EXPECT_THAT(twice.readUntilClose(), StartsWith("HTTP/1.1 400"));
}

// Follows exceptions from a handler to the client. The mapper is asked first, and what it declines
// falls to the built-in conversion, which depends on the exception's type.
TEST_F(ApplicationTest, HandlerFailuresBecomeErrorResponsesAndTheMapperComesFirst) {
  app->get({"fail", "decoding"}, [](Request) -> boost::asio::awaitable<Response> {
    // The path given here shows up in the message: {"messages"} becomes `Missing member at
    // "messages"`, followed by the text of the third argument.
    throw halvex::DecodingError(halvex::DecodingError::Kind::keyNotFound, {"messages"},
                                "No value.");
    // Cannot be reached, but the co_return makes the lambda a coroutine. Without it the lambda
    // would be a plain function that throws when called, before there is anything to await.
    co_return Response();
  });
  app->get({"fail", "domain"}, [](Request) -> boost::asio::awaitable<Response> {
    // Same type as the mapped failure below but with code 3, which the mapper does not recognise,
    // so the default of 500 and "server_error" applies.
    throw halvex::DomainError("Bedrock", 3, "Upstream broke");
    co_return Response();
  });
  app->get({"fail", "mapped"}, [](Request) -> boost::asio::awaitable<Response> {
    throw halvex::DomainError("Bedrock", 429, "Too many requests");
    co_return Response();
  });
  app->get({"fail", "abort"}, [](Request) -> boost::asio::awaitable<Response> {
    throw Abort(bhttp::status::conflict, "Busy", "", "busy");
    co_return Response();
  });
  app->get({"fail", "other"}, [](Request) -> boost::asio::awaitable<Response> {
    // A value that is not a std::exception has no message to show, so the client gets the generic
    // text for a 500.
    throw 42;
    co_return Response();
  });
  // An exception_ptr can be looked into only by rethrowing it. Code 429 yields a full response;
  // other codes and other types, swallowed by the catch-all, reach the nullopt that hands the
  // error on to the default conversion.
  app->setErrorMapper([](std::exception_ptr error) -> std::optional<ErrorResponse> {
    try {
      std::rethrow_exception(error);
    } catch (const halvex::DomainError& domain) {
      if (domain.code() == 429)
        return ErrorResponse{bhttp::status::too_many_requests, domain.what(), "rate_limit_error",
                             std::nullopt, std::nullopt};
    } catch (...) {
    }
    return std::nullopt;
  });
  serve();

  struct Case {
    std::string target;
    unsigned status;
    std::string message;
    std::string type;
    // Held as a JSON value so that one comparison covers both a null code and a string such as
    // "busy".
    json::value code;
  };
  const Case cases[] = {
      {"/fail/decoding", 400, "Missing member at \"messages\": No value.", "invalid_request_error",
       nullptr},
      {"/fail/domain", 500, "Upstream broke", "server_error", nullptr},
      {"/fail/mapped", 429, "Too many requests", "rate_limit_error", nullptr},
      {"/fail/abort", 409, "Busy", "invalid_request_error", "busy"},
      {"/fail/other", 500, "Internal Server Error", "server_error", nullptr},
  };
  TestClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = client.request(bhttp::verb::get, c.target);
    EXPECT_EQ(response.result_int(), c.status);
    auto error = errorOf(response);
    EXPECT_EQ(error.at("message").as_string(), c.message);
    EXPECT_EQ(error.at("type").as_string(), c.type);
    EXPECT_EQ(error.at("code"), c.code);
    EXPECT_TRUE(error.at("param").is_null());
  }
}

// Serves one upload route under a 10 MiB limit and counts the handler's runs, so a test can tell a
// body refused before the handler from one refused after it.
class BodyLimitTest : public ServingApplication {
 protected:
  // 10 * 1024 * 1024 = 10485760 bytes. It has to agree with the "10mb" set below, whose unit is
  // therefore the binary megabyte, and with the number in the expected refusal text.
  static constexpr std::size_t limit = 10 * 1024 * 1024;

  void SetUp() override {
    // Has to come before serve(), because a running application refuses a change of this setting.
    app->setDefaultMaxBodySize("10mb");
    // Answers with the body's size instead of its bytes, which keeps the reply to a few characters
    // even for a 10 MiB upload.
    app->post({"upload"}, [this](Request request) -> boost::asio::awaitable<Response> {
      ++handled;
      co_return Response::text(bhttp::status::ok, std::to_string(request.body().size()));
    });
    serve();
  }

  // Sends `size` bytes of body, with Content-Length or in 1 MiB chunks, and reads the answer.
  std::optional<testing::ClientResponse> upload(std::size_t size, bool chunked) {
    // A connection of its own for each upload keeps a refusal that ends the connection from
    // affecting the next case.
    TestClient client(port());
    std::string head = "POST /upload HTTP/1.1\r\nHost: " + client.host() + "\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                    : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    client.sendRaw(head);
    const std::string megabyte(1024 * 1024, 'x');
    for (std::size_t sent = 0; sent < size;) {
      // The last piece may be shorter: for limit + 1 the loop sends ten pieces of 1 MiB and then
      // one of a single byte.
      const std::size_t piece = std::min(megabyte.size(), size - sent);
      if (chunked) {
        char prefix[32];
        // Chunk sizes are written in hexadecimal, so a full piece of 1048576 bytes is announced as
        // "100000".
        std::snprintf(prefix, sizeof prefix, "%zx\r\n", piece);
        client.sendRaw(prefix);
      }
      client.sendRaw(std::string_view(megabyte).substr(0, piece));
      if (chunked) client.sendRaw("\r\n");
      sent += piece;
    }
    // The zero-size chunk and the empty line end a chunked body. With Content-Length they would be
    // stray bytes after the request.
    if (chunked) client.sendRaw("0\r\n\r\n");
    return client.read();
  }

  // Incremented on the server's loops and read from the test thread, hence atomic.
  std::atomic<int> handled{0};
};

// Tries both sides of the limit in both framings. With Content-Length the size is known from the
// head, while a chunked body reveals its size only as chunks arrive, so the two refusals are
// reached differently.
TEST_F(BodyLimitTest, TenMebibytesPassAndOneByteMoreIsRefusedBeforeTheHandler) {
  struct Case {
    std::size_t size;
    bool chunked;
    unsigned status;
  };
  const Case cases[] = {
      {limit, false, 200},
      {limit + 1, false, 413},
      {limit, true, 200},
      {limit + 1, true, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    // The counter runs on across the cases, so each one is compared with its own starting value.
    const int before = handled;
    auto response = upload(c.size, c.chunked);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(response->body(), std::to_string(c.size));
      EXPECT_EQ(handled, before + 1);
    } else {
      EXPECT_EQ(errorOf(*response).at("message").as_string(),
                "Request body too large: the limit is 10485760 bytes.");
      EXPECT_EQ(handled, before);
    }
  }
}

// Only the head is sent, so the refusal has to rest on the announced length. 10485761 is one byte
// over the limit; a server that waited for the body would leave the read below without an answer.
TEST_F(BodyLimitTest, ClientWaitingToContinueIsRefusedWithoutSendingTheBody) {
  TestClient client(port());
  client.sendRaw("POST /upload HTTP/1.1\r\nHost: " + client.host() +
                 "\r\nExpect: 100-continue\r\nContent-Length: 10485761\r\n\r\n");
  auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result_int(), 413);

  TestClient small(port());
  small.sendRaw("POST /upload HTTP/1.1\r\nHost: " + small.host() +
                "\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The go-ahead arrives as a response of its own before the final one, so this exchange takes two
  // reads with the body sent in between.
  auto goAhead = small.read();
  ASSERT_TRUE(goAhead);
  EXPECT_EQ(goAhead->result_int(), 100);
  small.sendRaw("abc");
  auto done = small.read();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body(), "3");
}

// HTTP/1.0 has no interim responses, and a client of that version would take a 100 for its final
// answer. The Expect header must therefore be ignored.
TEST_F(BodyLimitTest, AnHttp10ClientIsNeverAskedToContinue) {
  TestClient client(port());
  client.sendRaw("POST /upload HTTP/1.0\r\nHost: " + client.host() +
                 "\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The body is held back for 300 ms to give an unwanted 100 time to show up. Sending it at once
  // could hide the go-ahead.
  EXPECT_FALSE(answerWaiting(client, std::chrono::milliseconds(300)));
  client.sendRaw("abc");
  const std::string answer = client.readUntilClose();
  EXPECT_THAT(answer, StartsWith("HTTP/1.0 200"));
  // The last three characters are the end of the head's empty line and the one-digit body, so
  // nothing else stands between them.
  EXPECT_EQ(answer.substr(answer.size() - 3), "\r\n3");
}

// A chunk line or a trailer section that never ends is refused once it outgrows the
// header limit, while the client is still sending it: the server keeps none of it.
TEST_F(BodyLimitTest, AnEndlessChunkLineOrTrailerSectionIsRefusedWhileStillArriving) {
  struct Case {
    std::string name;
    std::string start;  // what precedes the endless part
    bool afterTheHead;  // sent only once the server has read the head
    unsigned status;
  };
  // "5;e=" opens a chunk of five bytes whose extension goes on without a line end. The trailer
  // cases complete the body first, then start a field that does not end. An oversized chunk line
  // is a 400, an oversized trailer section a 431.
  const Case cases[] = {
      {"chunk extension", "5;e=", false, 400},
      {"chunk extension after the head", "5;e=", true, 400},
      {"trailer", "5\r\nhello\r\n0\r\nX-Trailer: ", false, 431},
      {"trailer after the head", "5\r\nhello\r\n0\r\nX-Trailer: ", true, 431},
  };
  const std::string piece(4096, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port());
    client.sendRaw("POST /upload HTTP/1.1\r\nHost: " + client.host() +
                   "\r\nTransfer-Encoding: chunked\r\n" +
                   (c.afterTheHead ? "Expect: 100-continue\r\n\r\n" : "\r\n"));
    // The 100 proves that the server has finished with the head. What follows is then new input
    // and cannot have been read along with the head.
    if (c.afterTheHead) {
      ASSERT_EQ(client.read().value().result_int(), 100);
    }
    client.sendRaw(c.start);
    std::size_t sent = 0;
    // The 10 ms poll between pieces of 4 KiB gives the server time to react, so `sent` is a fair
    // measure of what it let through. The loop gives up at 2 MiB, while the check below wants an
    // answer before 1 MiB.
    while (sent < 2 * 1024 * 1024 && !answerWaiting(client, std::chrono::milliseconds(10))) {
      client.sendRaw(piece);
      sent += piece.size();
    }
    ASSERT_LT(sent, 1024 * 1024) << "no answer while the client kept sending";
    auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), c.status);
    // The end of the refused request was never found, so no later request could be told apart from
    // it and the connection cannot be reused.
    EXPECT_FALSE(answer->keep_alive());
    // Ending the client's side first tells the server that nothing more is coming; it must then
    // close its own side.
    client.shutdownSend();
    EXPECT_TRUE(client.serverClosed());
  }
  // None of the four requests was complete, so none may have reached the handler.
  EXPECT_EQ(handled, 0);

  // Within the bounds, extensions and trailers are read as ever.
  TestClient client(port());
  // A 2000-byte extension and an 8000-byte trailer are accepted, and neither counts as body: the
  // handler sees the five bytes of "hello".
  client.sendRaw("POST /upload HTTP/1.1\r\nHost: " + client.host() +
                 "\r\nTransfer-Encoding: chunked\r\n\r\n5;name=\"" + std::string(2000, 'v') +
                 "\"\r\nhello\r\n0\r\nX-Trailer: " + std::string(8000, 't') + "\r\n\r\n");
  auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body(), "5");
}

// What was collected of a body refused for its size is let go before the refusal goes
// out, not kept while the client is given time to read it.
TEST_F(BodyLimitTest, ARefusedChunkedBodyIsNotKeptWhileItsRefusalIsRead) {
  // Adds the bytes in use on the heap to those in separately mapped blocks, since large buffers
  // are often mapped directly and would be missing from the first figure. It measures the whole
  // process, client and server together.
  const auto allocated = [] {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
  };
  // Allocated before the baseline is taken, so the client's own megabyte does not show up as
  // growth.
  const std::string megabyte(1024 * 1024, 'x');
  TestClient client(port());
  const long long before = allocated();
  client.sendRaw("POST /upload HTTP/1.1\r\nHost: " + client.host() +
                 "\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Ten chunks of hexadecimal 100000, or 1048576 bytes, add up to 10485760: exactly the limit and
  // not yet a reason to refuse.
  for (int i = 0; i < 10; ++i) {
    client.sendRaw("100000\r\n");
    client.sendRaw(megabyte);
    client.sendRaw("\r\n");
  }
  // Only the size line goes out, without its byte of data, so the refusal has to come from the
  // announced size.
  client.sendRaw("1\r\n");  // one byte over the limit
  auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result_int(), 413);
  // Measured while the connection is still open, as the body must be gone by then. A kept body
  // would add about 10 MiB; the 2 MiB bound leaves room for ordinary allocations.
  EXPECT_LT(allocated() - before, 2 * 1024 * 1024);
  client.shutdownSend();
  EXPECT_TRUE(client.serverClosed());
}

// Each body names its client and round, such as "17/2", so an answer delivered to the wrong
// connection or left over from an earlier round is recognised.
TEST_F(ApplicationTest, TwoHundredConcurrentKeepAliveClients) {
  app->post({"echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  serve();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<TestClient>(port()));
  for (int round = 0; round < 3; ++round) {
    // All requests are in flight before any answer is read.
    for (std::size_t i = 0; i < clients.size(); ++i)
      clients[i]->send(bhttp::verb::post, "/echo", std::to_string(i) + "/" + std::to_string(round));
    // Answers are collected in client order whatever order they were produced in; the ones not
    // read yet wait in their sockets.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto response = clients[i]->read();
      ASSERT_TRUE(response) << "client " << i;
      EXPECT_EQ(response->body(), std::to_string(i) + "/" + std::to_string(round));
    }
  }
}

// All five requests leave in one write. Each has a one-byte body holding its own number, so a
// swapped, lost or repeated answer shows at its position.
TEST_F(ApplicationTest, PipelinedRequestsAreAnsweredInOrder) {
  app->post({"echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  serve();
  TestClient client(port());
  std::string batch;
  for (int i = 0; i < 5; ++i)
    batch += "POST /echo HTTP/1.1\r\nHost: " + client.host() + "\r\nContent-Length: 1\r\n\r\n" +
             std::to_string(i);
  client.sendRaw(batch);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.read().value().body(), std::to_string(i));
}

// An HTTP/1.0 request with a transfer coding is answered, then the connection ends: what
// follows it may be a part of it that something on the way held back, never a request.
TEST_F(ApplicationTest, AnHttp10RequestWithATransferCodingEndsTheConnection) {
  // Counts runs of the second request's handler, which shows that the request was not carried out
  // at all, beyond its answer being absent.
  std::atomic<int> pings{0};
  app->post({"echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  app->get({"ping"}, [&pings](Request) -> boost::asio::awaitable<Response> {
    ++pings;
    co_return Response::text(bhttp::status::ok, "pong");
  });
  serve();
  struct Case {
    std::string name;
    std::string framing;  // the head's framing fields, then the body
    bool secondAnswered;
  };
  // The coding's name is matched without regard to case. The last case is the control: with a
  // length the end of the body is certain, so keep-alive is honoured and the second request is
  // answered.
  const Case cases[] = {
      {"1.0, chunked", "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
      {"1.0, chunked in another case", "transfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false},
      {"1.0, a length", "Content-Length: 3\r\n\r\nabc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pings = 0;
    TestClient client(port());
    // HTTP/1.0 closes by default, so keep-alive is asked for explicitly. A closed connection then
    // comes from the transfer coding and not from the version. Both requests go out in one write.
    client.sendRaw("POST /echo HTTP/1.0\r\nHost: " + client.host() +
                   "\r\nConnection: keep-alive\r\n" + c.framing +
                   "GET /ping HTTP/1.1\r\nHost: " + client.host() + "\r\n\r\n");
    auto first = client.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->result_int(), 200);
    EXPECT_EQ(first->body(), "abc");
    // The first answer must already say whether the connection goes on, so that the client does
    // not expect an answer to its second request.
    EXPECT_EQ(first->keep_alive(), c.secondAnswered);
    if (c.secondAnswered) {
      auto second = client.read();
      ASSERT_TRUE(second);
      EXPECT_EQ(second->body(), "pong");
    } else {
      client.shutdownSend();
      EXPECT_EQ(client.readUntilClose(), "");
    }
    EXPECT_EQ(pings, c.secondAnswered ? 1 : 0);
  }
}

// A request that arrives while the one before it is still being handled is read by
// the watch for the client's departure; it must reach the parser whole.
TEST_F(ApplicationTest, ARequestSentWhileTheOneBeforeIsHandledIsKeptAndAnswered) {
  // Waits on a timer of its own executor, which suspends the coroutine without blocking the loop.
  // The connection can thus go on reading while the handler is busy.
  app->post({"slow"}, [](Request request) -> boost::asio::awaitable<Response> {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::milliseconds(150));
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return Response::text(bhttp::status::ok, "slow " + request.body());
  });
  app->post({"echo"}, [](Request request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, request.body());
  });
  serve();
  TestClient client(port());
  const auto post = [&](std::string_view path, const std::string& body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + client.host() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  client.sendRaw(post("/slow", "first"));
  // 50 ms gives the first handler time to start and is well short of its 150 ms wait, so the
  // second request arrives in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Comparing all 3000 bytes shows that what was read early was neither dropped nor handed over
  // twice.
  client.sendRaw(post("/echo", std::string(3000, 'x')));
  EXPECT_EQ(client.read().value().body(), "slow first");
  EXPECT_EQ(client.read().value().body(), std::string(3000, 'x'));
}

// Lets a test play the stream's producer and its reader at once. The route passes its writer out
// through a promise, startStream() reads the head and returns that writer, and nextChunk() steps
// through the body while the callbacks record chunk borders that a plain body read would hide.
class StreamTest : public ServingApplication {
 protected:
  void SetUp() override {
    app->get({"stream"}, [this](Request) -> boost::asio::awaitable<Response> {
      Response response;
      response.headers().set(bhttp::field::content_type, "text/event-stream");
      auto writer = std::make_shared<BodyStreamWriter>();
      // A promise can be fulfilled once, so a test may request /stream a single time; a second
      // request would make the handler throw.
      writers.set_value(writer);
      response.setStreamBody(writer);
      co_return response;
    });
    app->get({"ping"}, [](Request) -> boost::asio::awaitable<Response> {
      co_return Response::text(bhttp::status::ok, "pong");
    });
    serve();
  }

  // Returns as soon as the head is in, with nothing written to the stream yet. The server must
  // therefore send the head without waiting for a first piece, or this call would not return.
  std::shared_ptr<BodyStreamWriter> startStream(TestClient& client) {
    client.send(bhttp::verb::get, "/stream");
    // The parser keeps references to the two callables, not copies, which is why they are members
    // that live as long as the parser.
    parser.on_chunk_header(chunkHeader);
    parser.on_chunk_body(chunkBody);
    bhttp::read_header(client.socket(), client.buffer(), parser);
    return writers.get_future().get();
  }

  // Reads until one more whole chunk has arrived and answers it.
  std::string nextChunk(TestClient& client) {
    // Waits for one more chunk header and for as many bytes as have been announced: after "data:
    // one\n\n" there is one size, 11, and 11 bytes received. Call it once per written piece; with
    // two chunks arriving together the count would pass `wanted` and the loop would read on to the
    // end of the body.
    const std::size_t wanted = sizes.size() + 1;
    while (!(sizes.size() == wanted && received.size() == total) && !parser.is_done())
      bhttp::read_some(client.socket(), client.buffer(), parser);
    std::string chunk = received.substr(taken);
    taken = received.size();
    return chunk;
  }

  // Carries the writer from the handler on the server's loop to the test thread; startStream()
  // takes the future, which can be done once.
  std::promise<std::shared_ptr<BodyStreamWriter>> writers;
  bhttp::response_parser<bhttp::string_body> parser;
  std::vector<std::uint64_t> sizes;
  // Sum of the announced sizes. It runs ahead of received.size() while a chunk is partly in, and
  // that is how nextChunk() knows to go on reading.
  std::uint64_t total = 0;
  std::string received;
  // Length of the part of `received` that earlier calls of nextChunk() have handed out.
  std::size_t taken = 0;
  std::function<void(std::uint64_t, std::string_view, boost::beast::error_code&)> chunkHeader =
      [this](std::uint64_t size, std::string_view, boost::beast::error_code&) {
        // The closing chunk has size 0 and is not a piece of the stream, so it is left out of the
        // list.
        if (size > 0) sizes.push_back(size);
        total += size;
      };
  // One chunk may come in several calls, hence the appending. The return value tells the parser
  // how many bytes were consumed; with this callback set the data bypasses the parser's own string
  // body.
  std::function<std::size_t(std::uint64_t, std::string_view, boost::beast::error_code&)> chunkBody =
      [this](std::uint64_t, std::string_view body, boost::beast::error_code&) {
        received.append(body);
        return body.size();
      };
};

// Each piece is read back before the next is written, so a server that held pieces back to join
// them would stall the test instead of passing it.
TEST_F(StreamTest, EachPieceArrivesAsItsOwnChunkBeforeTheNextIsWritten) {
  TestClient client(port());
  auto writer = startStream(client);
  EXPECT_EQ(parser.get().result_int(), 200);
  EXPECT_TRUE(parser.get().chunked());
  EXPECT_EQ(parser.get()[bhttp::field::content_type], "text/event-stream");

  for (std::string piece : {"data: one\n\n", "data: two\n\n", "data: three\n\n"}) {
    writer->write(piece);
    EXPECT_EQ(nextChunk(client), piece);
  }
  writer->write("");  // an empty piece would end the body; it is ignored
  writer->end();
  writer->write("after the end");
  while (!parser.is_done()) bhttp::read_some(client.socket(), client.buffer(), parser);
  // The sizes are the lengths of the pieces: 6 for "data: ", 3 or 5 for the word and 2 for the
  // line ends, giving 11, 11 and 13. Neither the empty piece nor the one written after the end
  // adds an entry.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{11, 11, 13}));
  EXPECT_EQ(received, "data: one\n\ndata: two\n\ndata: three\n\n");
  // Closed means that the stream was cut off from outside; a producer's own end() does not count
  // as that.
  EXPECT_FALSE(writer->isClosed());

  // The connection is kept for the next request.
  EXPECT_EQ(client.request(bhttp::verb::get, "/ping").body(), "pong");
}

// Covers a client that vanishes during a stream: the producer is told through onClose, later calls
// on the writer do no harm to it, and other clients are still served.
TEST_F(StreamTest, ClientLeavingMidStreamClosesTheWriterAndServingGoesOn) {
  auto client = std::make_unique<TestClient>(port());
  auto writer = startStream(*client);
  std::promise<void> closed;
  writer->onClose([&closed] { closed.set_value(); });
  writer->write("first");
  EXPECT_EQ(nextChunk(*client), "first");
  client->close();

  // The server learns of the departure when a write fails; keep writing until it does.
  auto gone = closed.get_future();
  const std::string piece(16 * 1024, 'p');
  // The 5 ms wait also paces the writes. A single write is not enough, because the kernel may
  // accept data for a peer that has just gone and report the failure on a later one.
  while (gone.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    writer->write(piece);
  EXPECT_TRUE(writer->isClosed());
  writer->write("ignored");
  writer->end();

  bool lateHandlerRan = false;
  // A callback registered after the close is run at once, inside onClose(), so a producer that
  // registers late still hears of it. That is why a plain bool can be checked on the next line.
  writer->onClose([&] { lateHandlerRan = true; });
  EXPECT_TRUE(lateHandlerRan);

  TestClient next(port());
  EXPECT_EQ(next.request(bhttp::verb::get, "/ping").body(), "pong");
}

// A shutdown winds down gently, then firmly: an idle connection is closed at once, an
// answer under way finishes, a stream is asked to end and may send its last words, and a
// stream that does not end is closed.
TEST(ApplicationShutdown, GentleThenFirm) {
  // The loop group is shared between tests, so an application started on it is shut down before
  // its test ends.
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.logger().setSink([](Logger::Level, const std::string&, const std::string&) {});
  // Port 0 lets the system choose a free port; the real one can be read from localEndpoint() after
  // the start.
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  // The 200 ms handler below fits into this grace and should finish. The 300 ms allowed for
  // closing the idle connection is shorter than the grace, so waiting the grace out would fail the
  // test.
  app.serverConfiguration().shutdownGrace = std::chrono::milliseconds(400);
  app.serverConfiguration().shutdownLastWords = std::chrono::milliseconds(300);
  std::promise<void> slowStarted;
  app.get({"slow"}, [&slowStarted](Request) -> boost::asio::awaitable<Response> {
    slowStarted.set_value();
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::milliseconds(200));
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return Response::text(bhttp::status::ok, "finished");
  });
  // Guards the two writers, which are stored by handlers on the loops while the test thread polls
  // for them.
  std::mutex mutex;
  std::shared_ptr<BodyStreamWriter> politeWriter, stubbornWriter;
  app.get({"polite"}, [&](Request) -> boost::asio::awaitable<Response> {
    auto writer = std::make_shared<BodyStreamWriter>();
    writer->write("first\n");
    // Called when the shutdown asks the stream to end. The writer still accepts data at that
    // point, so a closing piece followed by end() reaches the client.
    writer->onShutdown([writer] {
      writer->write("bye\n");
      writer->end();
    });
    std::lock_guard lock(mutex);
    politeWriter = writer;
    Response response;
    response.setStreamBody(writer);
    co_return response;
  });
  // Registers no shutdown callback and does not call end(), so this stream stops only when the
  // server cuts it.
  app.get({"stubborn"}, [&](Request) -> boost::asio::awaitable<Response> {
    auto writer = std::make_shared<BodyStreamWriter>();
    writer->write("first\n");
    std::lock_guard lock(mutex);
    stubbornWriter = writer;
    Response response;
    response.setStreamBody(writer);
    co_return response;
  });
  app.startServing();
  const unsigned short port = app.localEndpoint()->port();

  TestClient idle(port);
  // A complete exchange makes sure the connection has been accepted and now sits between two
  // requests, which is what idle means here.
  EXPECT_EQ(idle.request(bhttp::verb::get, "/missing").result_int(), 404);
  TestClient polite(port), stubborn(port), slow(port);
  polite.send(bhttp::verb::get, "/polite");
  stubborn.send(bhttp::verb::get, "/stubborn");
  slow.send(bhttp::verb::get, "/slow");
  // The shutdown may begin only once this handler is running; otherwise it could find a request
  // not yet read in place of an answer under way.
  slowStarted.get_future().get();
  // The lock is released on each pass, so the handlers can get in to store their writers.
  while (true) {
    std::lock_guard lock(mutex);
    if (politeWriter && stubbornWriter) break;
  }

  const auto begun = std::chrono::steady_clock::now();
  // Spawned and not awaited yet, so that the test can watch what each client sees while the
  // shutdown goes on.
  auto shutdown = group.spawn(app.asyncShutdown());
  EXPECT_TRUE(idle.serverClosed());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300))
      << "an idle connection is closed without waiting for the grace";

  auto answer = slow.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body(), "finished");
  // An answer finished during the shutdown tells the client that the connection will not take
  // another request.
  EXPECT_FALSE(answer->keep_alive());

  const std::string politeBody = polite.readUntilClose();
  EXPECT_THAT(politeBody, HasSubstr("first\n"));
  EXPECT_THAT(politeBody, HasSubstr("bye\n"));
  EXPECT_THAT(politeBody, HasSubstr("\r\n0\r\n\r\n")) << "the body ended properly";
  const std::string stubbornBody = stubborn.readUntilClose();
  EXPECT_THAT(stubbornBody, HasSubstr("first\n"));
  // The closing zero chunk is missing, which lets the client see that the stream was cut off and
  // not completed.
  EXPECT_THAT(stubbornBody, Not(HasSubstr("\r\n0\r\n\r\n")));
  // Waits for the shutdown to end before the writers' final states are looked at. The stream that
  // ended itself is not marked closed; the one that was cut is.
  shutdown.get();
  EXPECT_FALSE(politeWriter->isClosed());
  EXPECT_TRUE(stubbornWriter->isClosed());
}

// A client that stops reading holds its stream's queue only until the write deadline.
TEST(ApplicationWriteDeadline, AStalledStreamingClientIsDroppedAndItsQueueFreed) {
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.logger().setSink([](Logger::Level, const std::string&, const std::string&) {});
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  // Short enough for the test to see it pass, and far below the 10 s the test is prepared to wait
  // for the close.
  app.serverConfiguration().writeTimeout = std::chrono::milliseconds(300);
  std::promise<std::shared_ptr<BodyStreamWriter>> made;
  app.get({"stream"}, [&made](Request) -> boost::asio::awaitable<Response> {
    auto writer = std::make_shared<BodyStreamWriter>();
    made.set_value(writer);
    Response response;
    response.setStreamBody(writer);
    co_return response;
  });
  app.startServing();

  TestClient client(app.localEndpoint()->port());
  // A small receive buffer leaves little room on the client's side, so the server's writes stall
  // soon.
  int rcvbuf = 4096;
  ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  client.send(bhttp::verb::get, "/stream");
  auto writer = made.get_future().get();
  std::promise<void> closed;
  writer->onClose([&closed] { closed.set_value(); });
  // Far more than the socket buffers hold, and the client reads none of it.
  const std::string piece(64 * 1024, 'x');
  // 256 pieces of 64 KiB make 16 MiB. write() queues without waiting for the client; otherwise
  // this loop could not finish while nothing is being read.
  for (int i = 0; i < 256; ++i) writer->write(piece);
  EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(writer->isClosed());
  group.run(app.asyncShutdown());
}

// A client that leaves while its whole answer is being made stops the handler's wait.
TEST(ApplicationClientDeparture, LeavingCancelsTheHandlerUnderWay) {
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.logger().setSink([](Logger::Level, const std::string&, const std::string&) {});
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  // The first promise reports that the handler has begun, the second how its wait ended.
  std::promise<void> started;
  std::promise<boost::system::error_code> ended;
  app.get({"wait"}, [&](Request) -> boost::asio::awaitable<Response> {
    started.set_value();
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::seconds(30));
    // as_tuple returns the error as a value. A throwing wait would leave the coroutine before the
    // outcome could be recorded.
    auto [ec] = co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    ended.set_value(ec);
    co_return Response::text(bhttp::status::ok, "late");
  });
  app.startServing();
  const unsigned short port = app.localEndpoint()->port();

  {
    // The end of this block destroys the client and so closes its connection. Waiting for
    // `started` first makes sure that it leaves during the handler and not before it.
    TestClient client(port);
    client.send(bhttp::verb::get, "/wait");
    started.get_future().get();
  }
  auto outcome = ended.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // An aborted wait shows that the timer was cancelled; had its 30 s run out, the code would be
  // success, and the 5 s wait above would have failed long before.
  EXPECT_EQ(outcome.get(), boost::asio::error::operation_aborted);

  // Any complete answer will do to show that serving goes on; no such route is registered, hence
  // the 404.
  TestClient next(port);
  EXPECT_EQ(next.request(bhttp::verb::get, "/missing").result_int(), 404);
  group.run(app.asyncShutdown());
}

// Sends broken input on a connection of its own for each case, then checks with a second client
// that the server still answers.
TEST_F(ApplicationTest, MalformedAndTruncatedRequestsAreAnsweredOrClosedAndServingGoesOn) {
  app->get({"ping"}, [](Request) -> boost::asio::awaitable<Response> {
    co_return Response::text(bhttp::status::ok, "pong");
  });
  serve();
  // A correct Host line keeps these requests from being refused for their address, so the status
  // seen comes from the fault under test.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string expectedStart;  // empty: the server just closes
  };
  // The coding cases carry a complete GET /ping behind the faulty request. If the server misjudged
  // where the body ends, that part would be served and "pong" would appear in the answer. Input
  // that merely stops early gets no answer, just a close.
  const Case cases[] = {
      {"garbage", "\x01\x02 not http at all\r\n\r\n", "HTTP/1.1 400"},
      {"bad version", "GET /ping HTTP/7.3\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"unsupported version", "GET /ping HTTP/1.2\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"no version", "GET /ping\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"bad header", "GET /ping HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", "HTTP/1.1 400"},
      {"bad content length", "POST /ping HTTP/1.1\r\n" + host + "Content-Length: -4\r\n\r\n",
       "HTTP/1.1 400"},
      {"bad chunk", "POST /ping HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400"},
      {"huge header",
       "GET /ping HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      // A transfer coding that does not end in chunked leaves the body's end unknown; taking
      // the body as empty would serve its bytes as the next request.
      {"gzip coding",
       "POST /ping HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nGET /ping HTTP/1.1\r\n" +
           host + "\r\n",
       "HTTP/1.1 400"},
      {"identity coding",
       "POST /ping HTTP/1.1\r\n" + host +
           "Transfer-Encoding: identity\r\n\r\nGET /ping HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400"},
      {"chunked then identity",
       "POST /ping HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked, identity\r\n\r\nGET /ping HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400"},
      // Valid, but a coding under chunked is one this server cannot undo.
      {"gzip then chunked",
       "POST /ping HTTP/1.1\r\n" + host +
           "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\nGET /ping HTTP/1.1\r\n" + host +
           "\r\n",
       "HTTP/1.1 501"},
      {"chunked with a parameter",
       "POST /ping HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\nGET /ping HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400"},
      {"truncated head", "GET /ping HTTP/1.1\r\nHo", ""},
      {"truncated body", "POST /ping HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port());
    client.sendRaw(c.bytes);
    // Announces the end of input, so a truncated request is seen as such at once and not when a
    // read deadline runs out.
    client.shutdownSend();
    const std::string answer = client.readUntilClose();
    if (c.expectedStart.empty())
      EXPECT_EQ(answer, "");
    else
      EXPECT_THAT(answer, StartsWith(c.expectedStart));
    EXPECT_THAT(answer, Not(HasSubstr("pong")));

    TestClient next(port());
    EXPECT_EQ(next.request(bhttp::verb::get, "/ping").body(), "pong");
  }
}

// Checks the target, Host and Origin of each request. The status and the handler's run count are
// both compared, so a request that was refused but still carried out would be noticed.
TEST_F(ApplicationTest, RequestsNotAddressedToLoopbackOrFromWebPagesAreRefused) {
  std::atomic<int> handled{0};
  app->get({"ping"}, [&handled](Request) -> boost::asio::awaitable<Response> {
    ++handled;
    co_return Response::text(bhttp::status::ok, "pong");
  });
  serve();
  const std::string p = std::to_string(port());
  struct Case {
    std::string headers;
    unsigned status;
    // Most cases use the plain path; the others give a full URL, whose host is judged as well as
    // the Host header.
    std::string target = "/ping";
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\n", 200, "http://127.0.0.1:" + p + "/ping"},
      {"Host: 127.0.0.1:" + p + "\r\n", 403, "http://attacker.example:" + p + "/ping"},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: LocalHost:" + p + "\r\n", 200},
      {"Host: [::1]:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost:3000\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: https://127.0.0.1\r\n", 200},
      {"Host: attacker.example:" + p + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 200},
      {"Host: localhost\r\n", 200},
      {"Host: 127.0.0.1:1" + p + "\r\n", 403},
      {"Host: 127.0.0.1.attacker.example:" + p + "\r\n", 403},
      {"", 403},
      {"Host: 127.0.0.1:" + p + "\r\nHost: attacker.example\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://attacker.example\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://localhost.attacker.example\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: file://\r\n", 403},
  };
  int expectedHandled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.headers);
    TestClient client(port());
    client.sendRaw("GET " + c.target + " HTTP/1.1\r\n" + c.headers + "\r\n");
    auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), c.status);
    if (c.status == 200)
      ++expectedHandled;
    else
      EXPECT_EQ(errorOf(*response).at("type").as_string(), "invalid_request_error");
    // Compared after every case, so a refused request that reached the handler is caught at the
    // case that caused it.
    EXPECT_EQ(handled, expectedHandled);
  }
}

TEST(ApplicationReadTimeout, ARequestThatNeverCompletesIsClosed) {
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  // The client below stops in the middle of its Host line and keeps the connection open, so this
  // deadline is what has to end it.
  app.serverConfiguration().readTimeout = std::chrono::milliseconds(200);
  app.startServing();
  TestClient client(app.localEndpoint()->port());
  client.sendRaw("GET /ping HTTP/1.1\r\nHost: ");
  EXPECT_TRUE(client.serverClosed());
  group.run(app.asyncShutdown());
}

// The read deadline is for the client's request, not for the handler: one that works
// longer than it still answers, and a client leaving after that deadline is still
// noticed (its handler is cancelled).
TEST(ApplicationReadTimeout, AHandlerWorkingLongerThanTheReadDeadlineIsLeftAlone) {
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  // Well under the 350 ms that /slow takes, so a deadline still running during the handler would
  // cut its answer off.
  app.serverConfiguration().readTimeout = std::chrono::milliseconds(100);
  app.get({"slow"}, [](Request) -> boost::asio::awaitable<Response> {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::milliseconds(350));
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return Response::text(bhttp::status::ok, "finished");
  });
  std::promise<void> cancelled;
  app.get({"endless"}, [&cancelled](Request) -> boost::asio::awaitable<Response> {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::seconds(5));
    auto [error] = co_await wait.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // Fulfilled only when the wait is cut short. If the timer ran its full 5 s the promise would
    // stay empty, and the 3 s wait at the end of the test would fail.
    if (error) cancelled.set_value();
    co_return Response::text(bhttp::status::ok, "too late");
  });
  app.startServing();
  TestClient client(app.localEndpoint()->port());
  // The second round shows that a deadline from the first request does not linger and strike the
  // next one.
  for (int i = 0; i < 2; ++i) {
    auto response = client.request(bhttp::verb::get, "/slow");
    EXPECT_EQ(response.body(), "finished");
  }
  {
    TestClient leaving(app.localEndpoint()->port());
    leaving.send(bhttp::verb::get, "/endless");
    // Three times the read deadline, so the client leaves when that deadline would be long past,
    // with its handler still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);
  group.run(app.asyncShutdown());
}

// Walks through one life cycle: a start, refused changes while running, a requested stop, and a
// shutdown that may be repeated.
TEST(ApplicationLifecycle, ServesOnceAndRefusesLateConfiguration) {
  auto& group = testing::testLoops();
  Application app(Environment::testing(), group, Logger());
  app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  app.startServing();
  // Noted while the server is up, for the check at the end that nothing listens there any more.
  const unsigned short port = app.localEndpoint()->port();
  EXPECT_TRUE(app.isServing());
  EXPECT_THROW(app.startServing(), std::logic_error);
  EXPECT_THROW(app.setDefaultMaxBodySize("1kb"), std::logic_error);
  // The handler is null, yet the expected error is the one for a late change.
  EXPECT_THROW(app.get({"late"}, nullptr), std::logic_error);

  // Set waiting before the stop is requested, so the request has to wake it. The shutdown itself
  // is still run separately below.
  auto waiting = group.spawn(app.waitUntilStopped());
  app.requestStop();
  waiting.get();
  group.run(app.asyncShutdown());
  group.run(app.asyncShutdown());  // idempotent
  EXPECT_FALSE(app.isServing());
  EXPECT_TRUE(testing::connectionRefused(port));
}

TEST(ApplicationLifecycle, BindFailuresAndBadAddressesFailTheStart) {
  auto& group = testing::testLoops();
  // Holds a port for the whole test, so that the first case has an address that is really in use.
  Application first(Environment::testing(), group, Logger());
  first.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  first.startServing();
  // An int, like the other port values in the table, which must be able to express 65536 and -1.
  const int taken = first.localEndpoint()->port();

  struct Case {
    BindAddress address;
    std::string message;
  };
  // The complete messages are compared, so each failure has to name the address or port that
  // caused it.
  const Case cases[] = {
      {HostAddress{"127.0.0.1", taken},
       "Cannot listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
      {HostAddress{"127.0.0.1", 65536}, "Port 65536 is outside the range 0-65535"},
      {HostAddress{"127.0.0.1", -1}, "Port -1 is outside the range 0-65535"},
      {HostAddress{"not an address", 0},
       "Cannot listen on host \"not an address\": not an IP address"},
      {UnixSocketAddress{"/tmp/x.sock"},
       "Cannot listen on unix:/tmp/x.sock: unix-domain sockets are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Application app(Environment::testing(), group, Logger());
    app.serverConfiguration().address = c.address;
    try {
      app.startServing();
      // Reached only if the start succeeds. Without it a case that threw nothing would slip past
      // the message check in the handler below.
      ADD_FAILURE() << "started";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // A failed start must leave the application not serving, which is why these are dropped
    // without a shutdown.
    EXPECT_FALSE(app.isServing());
  }
  group.run(first.asyncShutdown());
}

}  // namespace
}  // namespace velkora::http

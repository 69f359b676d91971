/*
 * Runs the Notion client against a fake server and checks both sides of the exchange. The client
 * sends through a recording transport, so a test can compare what was asked of the transport with
 * what the server received. Answers are stored or scripted on the server first, then an operation
 * is run to its end on the test's own thread, and its result, its printed text and the client's
 * debug string are examined. Failures are expected to appear as an empty result, with or without a
 * printed line depending on the operation.
 */
#include "halvex/data/NotionAPI.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include "tests/support/FakeNotionServer.h"

namespace halvex::data {
namespace {

namespace asio = boost::asio;
using velkora::testing::FakeHttpReply;
using velkora::testing::FakeHttpRequest;
using velkora::testing::FakeNotionServer;

// Passes every request on and keeps what the client asked the transport for.
class RecordingHttpClient : public net::HttpClient {
 public:
  explicit RecordingHttpClient(std::shared_ptr<net::HttpClient> inner) : inner_(std::move(inner)) {}
  asio::awaitable<net::HttpResponse> send(net::HttpRequest request) override {
    // Copied before the request is moved on, since its contents are not to be relied on after the
    // move.
    sent.push_back(request);
    co_return co_await inner_->send(std::move(request));
  }
  asio::awaitable<std::unique_ptr<net::HttpStream>> open(net::HttpRequest request) override {
    // Hands back the inner awaitable and records nothing, so `sent` holds only the requests made
    // through send().
    return inner_->open(std::move(request));
  }
  std::vector<net::HttpRequest> sent;

 private:
  std::shared_ptr<net::HttpClient> inner_;
};

FakeHttpReply reply(int status, std::string body) {
  FakeHttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class NotionAPITest : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> operation) {
    // Spawning only queues the coroutine; its result, or the exception that left it, goes into the
    // future and comes out of get(). It has to be queued before run(), which returns at once when
    // there is no work.
    auto future = asio::co_spawn(io_, std::move(operation), asio::use_future);
    // A context that has run out of work stays stopped. Without the restart, the second operation
    // of a test would not run and get() would wait for ever.
    io_.restart();
    io_.run();
    return future.get();
  }

  // Runs `operation` and answers its result and what it printed.
  std::pair<std::optional<NotionObject>, std::string> call(
      asio::awaitable<std::optional<NotionObject>> operation) {
    ::testing::internal::CaptureStdout();
    // Held in a local so that the operation has ended before the captured text is fetched.
    auto result = run(std::move(operation));
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }

  // The order of these members matters: http_ is built from the executor of io_, and api_ from
  // http_ and the server's URL. They are initialised from top to bottom and destroyed in reverse.
  FakeNotionServer server_;
  asio::io_context io_;
  std::shared_ptr<RecordingHttpClient> http_ =
      std::make_shared<RecordingHttpClient>(net::HttpClient::make(io_.get_executor()));
  std::unique_ptr<NotionAPI> api_ =
      NotionAPI::forLoopbackServer("secret-token", http_, server_.baseUrl());
};

TEST_F(NotionAPITest, EndpointsHaveTheirPathsAndNothingElseIsOne) {
  EXPECT_EQ(NotionAPI::rawValue(NotionAPI::Endpoint::comments), "/v1/comments");
  EXPECT_EQ(NotionAPI::endpoint("/v1/databases"), NotionAPI::Endpoint::databases);
  EXPECT_EQ(NotionAPI::endpoint("/v1/search"), NotionAPI::Endpoint::search);
  // The match is on the whole path: an unlisted path gives no endpoint, nor does a listed one with
  // a slash added.
  EXPECT_FALSE(NotionAPI::endpoint("/v1/users"));
  EXPECT_FALSE(NotionAPI::endpoint("/v1/pages/"));
}

TEST_F(NotionAPITest, FetchPageSendsGetWithExactlyTheTwoHeadersAndTheTimeout) {
  server_.store("/v1/pages/abc", R"({"object":"page","id":"abc"})");
  auto [page, printed] = call(api_->fetchPage("abc"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->id, "abc");
  EXPECT_EQ(printed, "");
  // A successful fetch leaves the body in the debug string exactly as it was received.
  EXPECT_EQ(api_->getDebugString(), R"({"object":"page","id":"abc"})");

  ASSERT_EQ(http_->sent.size(), 1u);
  const auto& sent = http_->sent[0];
  EXPECT_EQ(sent.method, "GET");
  // Compared as a whole, so one header more or fewer fails. A Content-Type belongs to requests
  // with a body and must not appear here.
  EXPECT_EQ(sent.headers, (net::HttpHeaders{{"Authorization", "Bearer secret-token"},
                                            {"Notion-Version", "2022-06-28"}}));
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.idleTimeout, std::chrono::seconds(60));
  EXPECT_EQ(sent.connectTimeout, std::chrono::seconds(60));

  // The same request as the server saw it, which also shows that the transport added no
  // Content-Type of its own.
  const auto wire = server_.requests().at(0);
  EXPECT_EQ(wire.method, "GET");
  EXPECT_EQ(wire.target, "/v1/pages/abc");
  EXPECT_EQ(wire.body, "");
  EXPECT_FALSE(wire.header("Content-Type"));
}

TEST_F(NotionAPITest, BlockPathsAndIdsStayOneSegment) {
  server_.store("/v1/blocks/b1/children",
                R"({"object":"list","results":[{"object":"block","id":"c1"}]})");
  server_.store("/v1/blocks/b1", R"({"object":"block","id":"b1"})");
  // The id "a/b c?" has its slash, space and question mark percent-encoded. Left as they are, the
  // slash would start a new segment and the question mark a query.
  server_.store("/v1/pages/a%2Fb%20c%3F", R"({"object":"page","id":"a/b c?"})");
  // Dots are encoded when the id is "..", which would otherwise read as a step up to the parent
  // path.
  server_.store("/v1/pages/%2E%2E", R"({"object":"page","id":".."})");
  server_.store("/v1/pages/", R"({"object":"page"})");

  EXPECT_EQ(call(api_->fetchPageBlocks("b1")).first->results->at(0).id, "c1");
  EXPECT_EQ(call(api_->fetchBlock("b1")).first->id, "b1");
  EXPECT_EQ(call(api_->fetchPage("a/b c?")).first->id, "a/b c?");
  EXPECT_EQ(call(api_->fetchPage("..")).first->id, "..");
  // An empty id is still sent, to the path with nothing after its last slash. The stored answer
  // has no id, so only the presence of an object is checked.
  EXPECT_TRUE(call(api_->fetchPage("")).first);

  std::vector<std::string> targets;
  for (const auto& r : server_.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/v1/blocks/b1/children", "/v1/blocks/b1",
                                      "/v1/pages/a%2Fb%20c%3F", "/v1/pages/%2E%2E", "/v1/pages/"}));
}

TEST_F(NotionAPITest, ErrorStatusesAreHandledPerOperation) {
  // A known value, so that a failing operation that overwrote the debug string would show.
  api_->setDebugString("before");
  auto [page, printed] = call(api_->fetchPage("missing"));
  EXPECT_FALSE(page);
  EXPECT_EQ(printed, "Server error\n");
  EXPECT_EQ(api_->getDebugString(), "before");

  // Creating a page fails silently, whereas the fetch above and the search below print a line for
  // an error status.
  server_.script("POST", "/v1/pages", reply(404, "{}"));
  auto [created, createPrinted] = call(api_->createPage({"page_id", std::nullopt, "p"}, "T"));
  EXPECT_FALSE(created);
  EXPECT_EQ(createPrinted, "");

  server_.script("POST", "/v1/search", reply(500, "{}"));
  auto [found, searchPrinted] = call(api_->search("x"));
  EXPECT_FALSE(found);
  EXPECT_EQ(searchPrinted, "Server error\n");
  EXPECT_EQ(api_->getDebugString(), "before");
}

TEST_F(NotionAPITest, UndecodableBodiesPrintTheErrorAndKeepTheDebugString) {
  server_.store("/v1/blocks/noobject", R"({"id":"x"})");
  auto [block, printed] = call(api_->fetchBlock("noobject"));
  EXPECT_FALSE(block);
  EXPECT_NE(printed.find("object"), std::string::npos) << printed;
  EXPECT_EQ(printed.back(), '\n');
  // The debug string is set even though decoding fails, so the body that could not be decoded can
  // still be looked at.
  EXPECT_EQ(api_->getDebugString(), R"({"id":"x"})");

  // Not UTF-8: the debug string says so, and decoding is still tried (and fails).
  server_.store("/v1/blocks/latin1", "{\"object\":\"block\",\"id\":\"caf\xE9\"}");
  auto [latin, latinPrinted] = call(api_->fetchBlock("latin1"));
  EXPECT_FALSE(latin);
  EXPECT_NE(latinPrinted, "");
  EXPECT_EQ(api_->getDebugString(), "unknown error");

  server_.script("POST", "/v1/search", reply(200, "not json"));
  auto [found, searchPrinted] = call(api_->search("q"));
  EXPECT_FALSE(found);
  EXPECT_NE(searchPrinted, "");
  // The text "not json" is valid UTF-8, so this value is the one left by the call before: a search
  // whose answer cannot be decoded does not touch the debug string.
  EXPECT_EQ(api_->getDebugString(), "unknown error");
}

TEST_F(NotionAPITest, CreatePageWritesAValidBodyWhateverTheTitle) {
  // Holds what JSON must escape (quote, backslash, newline, tab, control character) and a two-byte
  // UTF-8 letter. The space after \x01 is needed: the letters c, a and f are hex digits and would
  // be taken into the escape.
  const std::string title = "He said \"hi\" \\ then\nleft \t\x01 caf\xC3\xA9";
  auto [page, printed] = call(api_->createPage({"page_id", std::nullopt, "parent-1"}, title));
  ASSERT_TRUE(page) << printed;
  EXPECT_EQ(page->properties->title.title.at(0).text->content, title);
  EXPECT_EQ(page->parent->page_id, "parent-1");

  const auto sent = http_->sent.at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.headers, (net::HttpHeaders{{"Authorization", "Bearer secret-token"},
                                            {"Content-Type", "application/json"},
                                            {"Notion-Version", "2022-06-28"}}));
  const auto wire = server_.requests().at(0);
  EXPECT_EQ(wire.target, "/v1/pages");
  const auto body = boost::json::parse(wire.body).as_object();
  EXPECT_EQ(body.size(), 2u);
  // Only the page id of the parent is sent; its type, given as "page_id" in the call, is left out.
  EXPECT_EQ(body.at("parent"), boost::json::parse(R"({"page_id":"parent-1"})"));
  const auto& titles = body.at("properties").at("title").at("title").as_array();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].as_object().size(), 1u);
  EXPECT_EQ(titles[0].at("text").as_object().size(), 1u);
  EXPECT_EQ(titles[0].at("text").at("content").as_string(), title);
  // The order of members is checked on the raw text, because comparing parsed objects ignores it.
  EXPECT_TRUE(wire.body.starts_with(R"({"parent":{"page_id":"parent-1"},"properties":)"));
}

TEST_F(NotionAPITest, CreatePageWithoutParentPageIdSendsNothing) {
  // A workspace parent has no page id to write, so the call ends with an empty result before a
  // request is made, and prints nothing.
  auto [page, printed] = call(api_->createPage({"workspace", true, std::nullopt}, "T"));
  EXPECT_FALSE(page);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(NotionAPITest, SearchSendsTheQueryEvenWhenEmpty) {
  // The stored page is what the fake server gives back as the search result.
  server_.store("/v1/pages/p", R"({"object":"page","id":"p"})");
  auto [list, printed] = call(api_->search(""));
  ASSERT_TRUE(list) << printed;
  EXPECT_EQ(list->results->at(0).id, "p");
  const auto wire = server_.requests().at(0);
  EXPECT_EQ(wire.target, "/v1/search");
  EXPECT_EQ(wire.body, R"({"query":""})");
  EXPECT_EQ(wire.header("Content-Type"), "application/json");
}

TEST_F(NotionAPITest, TextThatIsNotUtf8IsSentWithOneReplacementPerIllFormedPart) {
  // A sequence cut short is one fault, whatever its length.
  call(api_->search("caf\xE2\x82!\xFF"));
  const auto body = boost::json::parse(server_.requests().at(0).body);
  // E2 82 begins a three-byte sequence that "!" cuts short, so two bytes become one U+FFFD (EF BF
  // BD). FF cannot occur in UTF-8 and becomes another, while the "!" between them is kept.
  EXPECT_EQ(body.at("query").as_string(), "caf\xEF\xBF\xBD!\xEF\xBF\xBD");
}

TEST_F(NotionAPITest, TransportFailurePrintsTheErrorAndAnswersNothing) {
  int port;
  {
    FakeNotionServer gone;
    // Takes the port after the last colon, as the first one belongs to the scheme. The server is
    // destroyed at the end of this block, so the port should have no listener when the client
    // connects.
    port = std::stoi(gone.baseUrl().substr(gone.baseUrl().rfind(':') + 1));
  }
  auto api = NotionAPI::forLoopbackServer("t", http_, "http://127.0.0.1:" + std::to_string(port));
  auto [page, printed] = call(api->fetchPage("abc"));
  EXPECT_FALSE(page);
  EXPECT_NE(printed, "");
  // The first newline is also the last character, so exactly one line was printed.
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
}

TEST_F(NotionAPITest, OnlyALoopbackBaseUrlIsAccepted) {
  // In turn: wrong scheme, no port, port zero, a port above 65535, a host that is not loopback, a
  // path after the port, and user information before an "@", which makes the name behind it the
  // real host.
  for (const char* url :
       {"https://127.0.0.1:1", "http://127.0.0.1", "http://127.0.0.1:0", "http://127.0.0.1:70000",
        "http://10.0.0.1:80", "http://127.0.0.1:80/x", "http://127.0.0.1:80@evil.example"}) {
    EXPECT_THROW(NotionAPI::forLoopbackServer("t", http_, url), std::invalid_argument) << url;
  }
  EXPECT_NO_THROW(NotionAPI::forLoopbackServer("t", http_, "http://127.0.0.1:8080"));
}

TEST_F(NotionAPITest, WrongTokenIsAServerError) {
  auto api = NotionAPI::forLoopbackServer("wrong", http_, server_.baseUrl());
  // The page exists under the path asked for, so the error can come only from the token.
  server_.store("/v1/pages/abc", R"({"object":"page"})");
  auto [page, printed] = call(api->fetchPage("abc"));
  EXPECT_FALSE(page);
  EXPECT_EQ(printed, "Server error\n");
  EXPECT_EQ(printed.find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace halvex::data

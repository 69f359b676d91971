// The fake Bedrock Runtime, driven over loopback by a plain blocking client and
// the real signer: what later tests rely on it for (authentication, the wire
// format, every scripted fault) is pinned down here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "tests/support/FakeBedrockProcess.h"
#include "velkora/bedrock/EventStream.h"
#include "velkora/bedrock/SigV4Signer.h"
#include "velkora/bedrock/SigningUrl.h"

namespace velkora::bedrock {
namespace {

namespace http = boost::beast::http;
namespace json = boost::json;
using testing::FakeBedrockProcess;
using ::testing::HasSubstr;

// The slash and plus in the secret would show up if it were encoded anywhere before signing.
const FakeBedrockProcess::Credential kStatic{"AKIDSTATIC", "static/secret+key", std::nullopt};
// Has a session token, which must then accompany each request signed with it.
const FakeBedrockProcess::Credential kTemporary{"ASIATEMP", "temp-secret", "temp-token"};
constexpr const char* kApiKey = "ABSK-test-api-key";
// Already percent-encoded, because request() puts the model into the path exactly as given.
constexpr const char* kHaiku = "anthropic.claude-3-haiku-20240307-v1%3A0";

bool hasHeader(const halvex::net::HttpRequest& r, std::string_view name, std::string_view value) {
  // Name and value are both compared without regard to case, and the value has to match as a
  // whole.
  for (const auto& [n, v] : r.headers) {
    if (boost::beast::iequals(n, name) && boost::beast::iequals(v, value)) return true;
  }
  return false;
}

// What the blocking client got back. When broken is set, body holds only what arrived before the
// break.
struct Answer {
  int status = 0;
  std::string errorType;  // x-amzn-ErrorType up to ':'
  std::string body;
  bool broken = false;  // the body broke off
};

// All tests of the suite share one fake process, so its counters carry over from test to test. A
// directive that counts attempts therefore needs a key no other test uses with it.
class FakeBedrockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fake accepts signatures for us-west-2 made with either key pair, or the API key as a
    // bearer token.
    fake_ = new FakeBedrockProcess({"us-west-2", kApiKey, {kStatic, kTemporary}, {}});
  }
  static void TearDownTestSuite() {
    // Destroying the object also ends the process, as StopsWithItsOwner checks below.
    delete fake_;
    fake_ = nullptr;
  }

  static std::string body(std::string_view prompt, std::string_view system = "") {
    // The smallest Converse request: one user message with one text block. The prompt doubles as
    // the script, since text starting with "@" tells the fake how to behave.
    json::object request{
        {"messages",
         json::array{json::object{{"role", "user"},
                                  {"content", json::array{json::object{{"text", prompt}}}}}}}};
    // Left out when empty, because a blank system text is refused.
    if (!system.empty()) request["system"] = json::array{json::object{{"text", system}}};
    return json::serialize(request);
  }

  static halvex::net::HttpRequest request(std::string_view operation, std::string body,
                                          std::string_view model = kHaiku) {
    // The request carries no authentication yet; the caller adds a bearer header or signs it.
    // Tests also send it as it is to see it refused.
    halvex::net::HttpRequest request;
    request.method = "POST";
    request.url = fake_->endpoint() + "/model/" + std::string(model) + "/" + std::string(operation);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
  }

  static halvex::net::HttpRequest signedRequest(
      std::string_view operation, std::string body,
      const FakeBedrockProcess::Credential& credential = kStatic,
      std::string_view region = "us-west-2",
      std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
    // Always targets the default model. Key, region and time can be replaced, which is how the
    // refused signatures are produced.
    auto r = request(operation, std::move(body));
    // Has to come after the body is in place, since the signature covers it. Changing the body
    // later gives an InvalidSignatureException.
    signRequest(r,
                {credential.accessKeyId, credential.secretAccessKey, credential.sessionToken, {}},
                region, "bedrock", at);
    return r;
  }

  // Sends one request on its own connection and reads the whole answer.
  static Answer send(const halvex::net::HttpRequest& r) {
    // A fresh context and connection for each request, so a connection the fake breaks cannot
    // affect the next one. All calls here block and there is no timeout.
    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), fake_->port()));
    // Splits the URL again for the request line, where the question mark is written only if there
    // is a query.
    const auto url = parseSigningUrl(r.url);
    http::request<http::string_body> message{
        http::string_to_verb(r.method), url.path + (url.query.empty() ? "" : "?" + url.query), 11};
    message.set(http::field::host, url.host);
    // A Host header in the request replaces the one set above, so that a single Host goes out. The
    // others are inserted, which keeps repeated names.
    for (const auto& [name, value] : r.headers) {
      if (boost::beast::iequals(name, "Host")) {
        message.set(http::field::host, value);
      } else {
        message.insert(name, value);
      }
    }
    message.body() = r.body;
    // Sets Content-Length from the body, so the body must be assigned first.
    message.prepare_payload();
    http::write(stream, message);

    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    std::optional<http::response_parser<http::string_body>> interim;
    // The body has already been written at this point, but the interim 100 response still arrives
    // ahead of the real one. Without reading it off with a parser of its own, it would be taken
    // for the answer. Both reads share the buffer, as the first may already have pulled in bytes
    // of the second.
    if (hasHeader(r, "Expect", "100-continue")) {
      interim.emplace();
      http::read(stream, buffer, *interim, ec);
      EXPECT_EQ(interim->get().result_int(), 100);
    }
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit on the body to 64 MiB.
    parser.body_limit(64 * 1024 * 1024);
    // With the error code overload a broken connection is a result to inspect, not an exception.
    http::read(stream, buffer, parser, ec);
    Answer answer;
    // If the connection ends before any response header, the status below is not one the server
    // sent, so tests of dropped connections look at this flag.
    answer.broken = static_cast<bool>(ec);
    answer.status = parser.get().result_int();
    answer.body = parser.get().body();
    const std::string type(parser.get()["x-amzn-ErrorType"]);
    // Without a colon find gives npos and the whole value is kept. A missing header gives an empty
    // string, which the successful cases expect.
    answer.errorType = type.substr(0, type.find(':'));
    return answer;
  }

  static std::string messageOf(const Answer& answer) {
    // Throws when the body is not JSON or has no message, which fails the calling test.
    return std::string(json::parse(answer.body).at("message").as_string());
  }

  static std::string converseText(const Answer& answer) {
    // Only records a failure, as the function has to return a value. An error body then makes the
    // lookups below throw.
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto reply = json::parse(answer.body);
    std::string text;
    for (const auto& block : reply.at("output").at("message").at("content").as_array()) {
      // Blocks of other kinds are skipped, and the texts are joined with nothing in between.
      if (const auto* t = block.as_object().if_contains("text")) text += t->as_string();
    }
    return text;
  }

  static FakeBedrockProcess* fake_;
};

FakeBedrockProcess* FakeBedrockTest::fake_ = nullptr;

// Messages decoded before an error are kept, so a test can check both what came through and how
// the stream ended.
struct Decoded {
  std::vector<EventStreamMessage> messages;
  std::string error;  // the decoder's complaint, if any
};

Decoded decode(const std::string& bytes) {
  Decoded decoded;
  EventStreamDecoder decoder;
  decoder.feed(bytes);
  try {
    while (auto message = decoder.next()) decoded.messages.push_back(std::move(*message));
    // Turns a stream that ends inside a frame into an error; next alone would just report that
    // nothing is ready.
    decoder.finish();
  } catch (const EventStreamError& error) {
    decoded.error = error.what();
  }
  return decoded;
}

std::vector<std::string> eventTypes(const Decoded& decoded) {
  // Turns each message into one word that a test can compare. Events give their plain type,
  // exceptions get the prefix "exception:", and other kinds give type and code, as in
  // "error:InternalFailure". A missing header shows as "?" instead of failing.
  std::vector<std::string> types;
  for (const auto& message : decoded.messages) {
    const auto type = message.stringHeader(":message-type").value_or("?");
    if (type == "event") {
      types.emplace_back(message.stringHeader(":event-type").value_or("?"));
    } else if (type == "exception") {
      types.push_back("exception:" +
                      std::string(message.stringHeader(":exception-type").value_or("?")));
    } else {
      types.push_back(std::string(type) + ":" +
                      std::string(message.stringHeader(":error-code").value_or("?")));
    }
  }
  return types;
}

std::string streamedText(const Decoded& decoded) {
  std::string text;
  for (const auto& message : decoded.messages) {
    // A message without this header compares unequal too, so exceptions and error frames are
    // passed over before their payload is parsed.
    if (message.stringHeader(":event-type") != "contentBlockDelta") continue;
    const auto payload = json::parse(message.payload);
    if (const auto* t = payload.at("delta").as_object().if_contains("text")) text += t->as_string();
  }
  return text;
}

TEST_F(FakeBedrockTest, AuthenticationIsCheckedOnEveryRequest) {
  const auto now = std::chrono::system_clock::now();
  auto tampered = signedRequest("converse", body("hello"));
  // Changed after signing and of the same length, so that only the content can give it away.
  tampered.body = body("hellO");
  auto bearer = request("converse", body("hello"));
  bearer.headers.emplace_back("Authorization", std::string("Bearer ") + kApiKey);
  auto wrongBearer = request("converse", body("hello"));
  wrongBearer.headers.emplace_back("Authorization", "Bearer ABSK-other");
  auto tokenDropped = signedRequest("converse", body("hello"), kTemporary);
  // Takes the token away after signing, leaving a signature made with it.
  std::erase_if(tokenDropped.headers,
                [](const auto& h) { return h.first == "X-Amz-Security-Token"; });

  // The requests are signed while the table is built, before the first one is sent. The two clock
  // cases lie six minutes on either side of now and are told apart by their messages. A wrong
  // secret and a changed body look the same to the caller, as do an unknown key, a missing token
  // and a wrong one.
  const struct {
    const char* name;
    halvex::net::HttpRequest request;
    int status;
    const char* errorType;
    const char* messagePart;
  } cases[] = {
      {"static keys", signedRequest("converse", body("hello")), 200, "", ""},
      {"session token", signedRequest("converse", body("hello"), kTemporary), 200, "", ""},
      {"bearer key", bearer, 200, "", ""},
      {"no authorization", request("converse", body("hello")), 403,
       "MissingAuthenticationTokenException", "Missing Authentication Token"},
      {"wrong bearer key", wrongBearer, 403, "UnrecognizedClientException", "API key"},
      {"unknown access key",
       signedRequest("converse", body("hello"), {"AKIDOTHER", "static/secret+key", {}}), 403,
       "UnrecognizedClientException", "security token"},
      {"wrong secret", signedRequest("converse", body("hello"), {"AKIDSTATIC", "wrong", {}}), 403,
       "InvalidSignatureException", "does not match"},
      {"body changed after signing", tampered, 403, "InvalidSignatureException", "does not match"},
      {"token left out", tokenDropped, 403, "UnrecognizedClientException", "security token"},
      {"wrong token",
       signedRequest("converse", body("hello"), {"ASIATEMP", "temp-secret", "other-token"}), 403,
       "UnrecognizedClientException", "security token"},
      {"other region", signedRequest("converse", body("hello"), kStatic, "eu-west-1"), 403,
       "InvalidSignatureException", "region"},
      {"signed too long ago",
       signedRequest("converse", body("hello"), kStatic, "us-west-2",
                     now - std::chrono::minutes(6)),
       403, "InvalidSignatureException", "Signature expired"},
      {"signed in the future",
       signedRequest("converse", body("hello"), kStatic, "us-west-2",
                     now + std::chrono::minutes(6)),
       403, "InvalidSignatureException", "not yet current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = send(c.request);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.errorType, c.errorType);
    // Successful answers have no message member to read, so the text is checked for refusals
    // alone.
    if (c.status != 200) {
      EXPECT_THAT(messageOf(answer), HasSubstr(c.messagePart));
      // Refusals never echo a secret back.
      for (const char* secret : {"static/secret+key", "temp-secret", "temp-token", kApiKey}) {
        EXPECT_THAT(answer.body, ::testing::Not(HasSubstr(secret)));
      }
    }
  }
}

TEST_F(FakeBedrockTest, WholeTurnsAnswerWithTheServiceJson) {
  // The system prompt must be accepted without turning up in the echo.
  const Answer answer = send(signedRequest("converse", body("hello world", "be terse")));
  EXPECT_EQ(converseText(answer), "Echo: hello world");
  // A client that waits for "100 Continue" before sending a large body gets it.
  auto expecting = request("converse", body(std::string(4000, 'x')));
  // Added before signing, so the request is signed by hand here; signedRequest has no place for
  // extra headers.
  expecting.headers.emplace_back("Expect", "100-continue");
  signRequest(expecting, {kStatic.accessKeyId, kStatic.secretAccessKey, {}, {}}, "us-west-2",
              "bedrock", std::chrono::system_clock::now());
  EXPECT_EQ(converseText(send(expecting)), "Echo: " + std::string(4000, 'x'));
  // Goes back to the first answer to check the members around the text.
  const auto reply = json::parse(answer.body);
  EXPECT_EQ(reply.at("stopReason"), "end_turn");
  EXPECT_EQ(reply.at("output").at("message").at("role"), "assistant");
  EXPECT_TRUE(reply.at("usage").as_object().contains("totalTokens"));

  // Each token ends in a space, the last one too. "@mixed" also has content that is not text,
  // which converseText leaves out.
  EXPECT_EQ(converseText(send(signedRequest("converse", body("@pieces 3")))), "tok0 tok1 tok2 ");
  EXPECT_EQ(converseText(send(signedRequest("converse", body("@mixed")))), "Visible text");
  EXPECT_EQ(converseText(send(signedRequest("converse", body("@slow 2 1")))), "tok0 tok1 ");
  const auto noText = json::parse(send(signedRequest("converse", body("@no-text"))).body);
  EXPECT_TRUE(
      noText.at("output").at("message").at("content").at(0).as_object().contains("toolUse"));
}

TEST_F(FakeBedrockTest, StreamsAreRealFramesInTheServiceOrder) {
  // Three pieces give three deltas, which with the start, the block stop, the message stop and the
  // metadata make seven events.
  const Answer answer = send(signedRequest("converse-stream", body("@pieces 3")));
  ASSERT_EQ(answer.status, 200);
  const Decoded decoded = decode(answer.body);
  EXPECT_EQ(decoded.error, "");
  EXPECT_THAT(
      eventTypes(decoded),
      ::testing::ElementsAre("messageStart", "contentBlockDelta", "contentBlockDelta",
                             "contentBlockDelta", "contentBlockStop", "messageStop", "metadata"));
  EXPECT_EQ(streamedText(decoded), "tok0 tok1 tok2 ");
  // Holds for all events, not just the deltas: a JSON payload with the padding member "p".
  for (const auto& message : decoded.messages) {
    EXPECT_EQ(message.stringHeader(":content-type"), "application/json");
    EXPECT_TRUE(json::parse(message.payload).as_object().contains("p"));  // padding
  }

  const Decoded echo = decode(send(signedRequest("converse-stream", body("hi there"))).body);
  EXPECT_EQ(streamedText(echo), "Echo: hi there");
  EXPECT_EQ(eventTypes(echo).size(), 7u);  // "Echo: ", "hi ", "there" as three pieces
  EXPECT_EQ(streamedText(decode(send(signedRequest("converse-stream", body("@slow 3 1"))).body)),
            "tok0 tok1 tok2 ");
  // "@request" makes the fake stream the request body back, so the joined pieces must equal
  // exactly what was sent.
  const std::string sent = body("@request");
  EXPECT_EQ(streamedText(decode(send(signedRequest("converse-stream", sent)).body)), sent);

  const Decoded mixed = decode(send(signedRequest("converse-stream", body("@mixed"))).body);
  EXPECT_EQ(streamedText(mixed), "Visible text");
  // An event type unknown to the client still arrives as a well-formed frame, so readers have to
  // be able to skip it.
  EXPECT_THAT(eventTypes(mixed), ::testing::Contains("someFutureEvent"));
  EXPECT_THAT(eventTypes(mixed), ::testing::Contains("contentBlockStart"));
}

TEST_F(FakeBedrockTest, StreamFaultsBreakTheStreamAsScripted) {
  // The two flags are independent. "@truncated-frame" ends the HTTP body properly but in the
  // middle of a frame, so only the decoder complains. "@break" cuts the connection between two
  // frames, so the decoder is content and only the HTTP read fails. "@no-stop" trips neither: the
  // missing messageStop is the one sign that the reply is incomplete.
  const struct {
    const char* prompt;
    std::vector<std::string> events;  // decodable events, in order
    bool decoderFails;
    bool connectionBreaks;
  } cases[] = {
      {"@stream-exception",
       {"messageStart", "contentBlockDelta", "exception:modelStreamErrorException"},
       false,
       false},
      {"@stream-exception throttlingException",
       {"messageStart", "contentBlockDelta", "exception:throttlingException"},
       false,
       false},
      {"@error-frame",
       {"messageStart", "contentBlockDelta", "error:InternalFailure"},
       false,
       false},
      {"@bad-crc", {"messageStart", "contentBlockDelta"}, true, false},
      {"@truncated-frame", {"messageStart", "contentBlockDelta"}, true, false},
      {"@break", {"messageStart", "contentBlockDelta"}, false, true},
      {"@no-stop",
       {"messageStart", "contentBlockDelta", "contentBlockDelta", "contentBlockStop"},
       false,
       false},
      {"@no-text", {"messageStart", "messageStop", "metadata"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const Answer answer = send(signedRequest("converse-stream", body(c.prompt)));
    // The status is sent before the stream goes wrong, so it is 200 even in the failing cases.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.broken, c.connectionBreaks);
    const Decoded decoded = decode(answer.body);
    EXPECT_EQ(eventTypes(decoded), c.events);
    // Compares whether there was an error, not its wording, which is printed if the test fails.
    EXPECT_EQ(!decoded.error.empty(), c.decoderFails) << decoded.error;
  }

  const Decoded nonJson = decode(send(signedRequest("converse-stream", body("@non-json"))).body);
  // The frame itself is valid and only its payload is not JSON, so the decoder passes it on.
  ASSERT_EQ(nonJson.messages.size(), 2u);
  EXPECT_EQ(nonJson.messages[1].payload, "this is not JSON");

  const auto exception =
      decode(send(signedRequest("converse-stream", body("@stream-exception"))).body);
  EXPECT_EQ(json::parse(exception.messages.back().payload).at("message"), "Model stream error");
}

TEST_F(FakeBedrockTest, ErrorsUseTheServiceFormAndCountersRecover) {
  // The two directives with the key errors-a do not disturb each other, because the directive is
  // part of the counter's name. "@stream-exception" also works without streaming, where it becomes
  // a plain 424 response.
  const struct {
    const char* prompt;
    int status;
    const char* errorType;
  } cases[] = {
      {"@throttle-always", 429, "ThrottlingException"},
      {"@validation", 400, "ValidationException"},
      {"@access-denied", 403, "AccessDeniedException"},
      {"@internal-error 1 errors-a", 500, "InternalServerException"},
      {"@unavailable 1 errors-a", 503, "ServiceUnavailableException"},
      {"@stream-exception", 424, "ModelErrorException"},
      {"@unknown-directive", 400, "ValidationException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const Answer answer = send(signedRequest("converse", body(c.prompt)));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.errorType, c.errorType);
    EXPECT_FALSE(messageOf(answer).empty());
  }
  EXPECT_EQ(messageOf(send(signedRequest("converse", body("@throttle-always")))),
            "Too many requests");

  // The number is how many attempts fail: with 2, the first two get 429 and the third recovers.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(send(signedRequest("converse", body("@throttle 2 retry-key"))).status, 429);
  }
  EXPECT_EQ(converseText(send(signedRequest("converse", body("@throttle 2 retry-key")))),
            "Recovered: retry-key");
  // Counts all attempts, the successful one included: 2 + 1 = 3.
  EXPECT_EQ(fake_->counter("@throttle retry-key"), 3);

  const Answer cut = send(signedRequest("converse", body("@break")));
  EXPECT_TRUE(cut.broken);
  const Answer notJson = send(signedRequest("converse", body("@non-json")));
  // A 200 status is no promise of a JSON body, so a client has to be ready for both.
  EXPECT_EQ(notJson.status, 200);
  EXPECT_EQ(notJson.body, "this is not JSON");

  // A dropped connection answers nothing; the next attempt recovers.
  EXPECT_TRUE(send(signedRequest("converse", body("@drop 1 drop-key"))).broken);
  EXPECT_EQ(converseText(send(signedRequest("converse", body("@drop 1 drop-key")))),
            "Recovered: drop-key");
  // A stream may be throttled before its first event.
  const auto throttledStream =
      decode(send(signedRequest("converse-stream", body("@stream-throttle 1 st-key"))).body);
  // The throttling comes as an exception frame inside the stream, with no messageStart before it.
  EXPECT_THAT(eventTypes(throttledStream), ::testing::ElementsAre("exception:throttlingException"));
  // Same key as above, so this is the second attempt and gets the text.
  EXPECT_EQ(streamedText(decode(
                send(signedRequest("converse-stream", body("@stream-throttle 1 st-key"))).body)),
            "Recovered: st-key");
}

TEST_F(FakeBedrockTest, RequestsAreCheckedAsTheServiceChecksThem) {
  // Signs after the model is in the URL, as the path is part of what is signed. signedRequest
  // would use the default model.
  const auto withModel = [&](std::string_view model, std::string requestBody) {
    auto r = request("converse", std::move(requestBody), model);
    signRequest(r, {kStatic.accessKeyId, kStatic.secretAccessKey, {}, {}}, "us-west-2", "bedrock",
                std::chrono::system_clock::now());
    return send(r);
  };
  // The model goes into the path as written. A colon is accepted raw or as %3A, but a slash must
  // be encoded: a raw one splits the ARN into two path segments and the model is no longer
  // recognised. Some models are refused by their bare id and accepted through a profile id with a
  // prefix such as "us.".
  const struct {
    const char* name;
    std::string model;
    std::string body;
    int status;
    const char* messagePart;
  } cases[] = {
      {"blank prompt", kHaiku, body(" \n"), 400, "messages.0.content.0 is blank"},
      {"empty system prompt", kHaiku,
       R"({"messages":[{"role":"user","content":[{"text":"x"}]}],"system":[{"text":""}]})", 400,
       "system.0 is blank"},
      {"extraneous member", kHaiku,
       R"({"messages":[{"role":"user","content":[{"text":"x"}]}],"stream":true})", 400,
       "extraneous key [stream] is not permitted"},
      {"no messages", kHaiku, R"({"messages":[]})", 400, "must start with a user message"},
      {"not JSON", kHaiku, "{", 400, "Malformed input request"},
      {"profile-only model by its bare id", "anthropic.claude-opus-4-6-v1", body("x"), 400,
       "with on-demand throughput isn\u2019t supported"},
      {"profile id", "us.anthropic.claude-opus-4-6-v1", body("@model"), 200, ""},
      {"global profile id", "global.anthropic.claude-sonnet-4-20250514-v1%3A0", body("x"), 200, ""},
      {"unknown model", "anthropic.claude-9", body("x"), 400, "model identifier is invalid"},
      {"raw colon in the path", "anthropic.claude-3-haiku-20240307-v1:0", body("@model"), 200, ""},
      {"inference-profile ARN",
       "arn%3Aaws%3Abedrock%3Aus-west-2%3A123456789012%3Ainference-profile%2Fus.anthropic.claude-"
       "opus-4-6-v1",
       body("x"), 200, ""},
      {"unencoded slash splits the path",
       "arn:aws:bedrock:us-west-2:123456789012:inference-profile/us.anthropic.claude-opus-4-6-v1",
       body("x"), 400, "model identifier is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = withModel(c.model, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(answer.errorType, "ValidationException");
      EXPECT_THAT(messageOf(answer), HasSubstr(c.messagePart));
    }
  }
  // "@model" answers with the id as the fake understood it, which shows that %3A was decoded to a
  // colon.
  EXPECT_EQ(converseText(withModel("anthropic.claude-3-haiku-20240307-v1%3A0", body("@model"))),
            "anthropic.claude-3-haiku-20240307-v1:0");
}

TEST_F(FakeBedrockTest, RequestEchoAndLastRequestKeepSecretsOut) {
  // Signed with the temporary key, so the request has a session token that could leak into the
  // record.
  const std::string sent = body("@request", "sys");
  EXPECT_EQ(converseText(send(signedRequest("converse", sent, kTemporary))), sent);
  const std::string last = fake_->lastRequest();
  // The target is recorded as it was sent, still percent-encoded.
  EXPECT_THAT(last,
              HasSubstr("\"target\":\"/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse\""));
  EXPECT_THAT(last, HasSubstr("<redacted>"));
  EXPECT_THAT(last, ::testing::Not(HasSubstr("temp-token")));

  auto bearer = request("converse-stream", body("x"));
  bearer.headers.emplace_back("Authorization", std::string("Bearer ") + kApiKey);
  EXPECT_EQ(send(bearer).status, 200);
  // The scheme stays visible, so one can still tell which kind of authentication was used.
  EXPECT_THAT(fake_->lastRequest(), HasSubstr("Bearer <redacted>"));
  EXPECT_THAT(fake_->lastRequest(), ::testing::Not(HasSubstr(kApiKey)));
}

TEST(FakeBedrockProcessTest, StopsWithItsOwner) {
  // Kept outside the block, since the port is needed after the fake is gone.
  unsigned short port = 0;
  {
    FakeBedrockProcess fake({"us-east-1", "key", {}, {}});
    port = fake.port();
    EXPECT_GT(port, 0);
    // A counter that was never touched reads as 0 and is not an error.
    EXPECT_EQ(fake.counter("anything"), 0);
  }
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  // Reports the refused connection through ec, where the overload without it would throw.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);  // nothing listens any more
  // A program that cannot be started must fail in the constructor, not later at the first request.
  EXPECT_THROW(FakeBedrockProcess({}, "/nonexistent/fake-bedrock"), std::runtime_error);
}

}  // namespace
}  // namespace velkora::bedrock

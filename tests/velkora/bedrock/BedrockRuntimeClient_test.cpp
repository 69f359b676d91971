/*
 * Drives BedrockRuntimeClient against a scripted HTTP client, so signing, retries, streaming and
 * error reporting are checked without a network. A test queues answers with script(), builds a
 * client on the fixture's current http, runs the coroutine to its end with runSync and then
 * inspects the requests that were sent. Stream bodies are put together from encoded event frames,
 * which a test may cut, corrupt or follow with a transfer failure. Tests that loop over cases put
 * a new http in place first and build the client after it, since client() hands over whatever http
 * holds at that moment.
 */
#include "velkora/bedrock/BedrockRuntimeClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunSync.h"
#include "tests/velkora/bedrock/ScriptedHttpClient.h"
#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/EventStream.h"

namespace velkora::bedrock {
namespace {

using halvex::net::HttpError;
using halvex::net::HttpRequest;
using testing::FixedCredentialsProvider;
using testing::ScriptedAnswer;
using testing::ScriptedHttpClient;
using velkora::testing::runSync;

// converse() must turn this into the text "Hi there". Tests also queue it behind a failure, as the
// answer that a wrong retry would reach.
constexpr char kReply[] =
    R"({"output":{"message":{"role":"assistant","content":[{"text":"Hi there"}]}},"stopReason":"end_turn",)"
    R"("usage":{"inputTokens":1,"outputTokens":2,"totalTokens":3},"metrics":{"latencyMs":5}})";

std::string frame(std::string type, std::string payload) {
  return encodeEventStreamMessage({{{":event-type", std::move(type)},
                                    {":content-type", std::string("application/json")},
                                    {":message-type", std::string("event")}},
                                   std::move(payload)});
}

// The message goes into the JSON unescaped, so it must already be valid inside a JSON string; a
// test that wants a line feed passes a backslash and an n.
std::string exceptionFrame(std::string type, std::string message) {
  return encodeEventStreamMessage({{{":exception-type", std::move(type)},
                                    {":content-type", std::string("application/json")},
                                    {":message-type", std::string("exception")}},
                                   R"({"message":")" + message + R"("})"});
}

// Tests pick frames by position: 0 is messageStart, 1 and 2 are text deltas, 3 contentBlockStop, 4
// messageStop and 5 metadata. Six frames give five events, because the block stop yields none.
std::vector<std::string> completeTurn() {
  return {
      frame("messageStart", R"({"role":"assistant","p":"ab"})"),
      frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})"),
      frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"lo"}})"),
      frame("contentBlockStop", R"({"contentBlockIndex":0})"),
      frame("messageStop", R"({"stopReason":"end_turn"})"),
      frame(
          "metadata",
          R"({"usage":{"inputTokens":1,"outputTokens":2,"totalTokens":3},"metrics":{"latencyMs":4}})")};
}

std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
  return halvex::net::findHeader(request.headers, name);
}

class BedrockRuntimeClientTest : public ::testing::Test {
 protected:
  BedrockRuntimeClient client(BedrockAuth auth, std::string region = "us-west-2") {
    BedrockRuntimeConfig config;
    config.region = region;
    // The endpoint ends in a slash while the expected URLs have a single one before "model", so
    // the client must join the two without doubling it.
    config.endpoint = "https://bedrock-runtime." + region + ".amazonaws.com/";
    config.auth = std::move(auth);
    // Three attempts in total, with waits drawn from windows of 1 ms and then at most 2 ms, keep
    // the retry tests quick.
    config.retry = RetryPolicy{3, std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
    return BedrockRuntimeClient(config, http);
  }
  // Also stores the provider in the fixture, so a test can count afterwards how often the client
  // asked it for credentials.
  BedrockAuth sigv4(std::optional<std::string> token = std::nullopt) {
    credentials = std::make_shared<FixedCredentialsProvider>(AwsCredentials{
        "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token, std::nullopt});
    return credentials;
  }

  // Reads every event, returning how many there were.
  static int drain(ConverseEventStream& events) {
    // The coroutine reaches events through the lambda's capture, so the lambda has to outlive it;
    // the temporary does, since runSync finishes within the same full expression. A stream error
    // leaves through here as an exception, and the count is lost.
    return runSync([&]() -> boost::asio::awaitable<int> {
      int count = 0;
      while (co_await events.next()) ++count;
      co_return count;
    }());
  }

  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>();
  std::shared_ptr<FixedCredentialsProvider> credentials;
};

TEST_F(BedrockRuntimeClientTest, ConverseIsSignedForBedrockWithTheModelIdAsOneEncodedSegment) {
  http->script({.status = 200, .pieces = {kReply}});
  auto bedrock = client(sigv4("SESSIONTOKEN"));
  // The ARN holds colons and a slash. Encoded as one segment, '/' becomes %2F and ':' becomes %3A,
  // so the model id can't add a path level of its own.
  ConverseReply reply = runSync(bedrock.converse(
      {"arn:aws:bedrock:us-west-2:1:inference-profile/us.x-v1:0", "Hello", std::nullopt}));
  EXPECT_EQ(reply.text, "Hi there");

  ASSERT_EQ(http->requests().size(), 1u);
  const HttpRequest sent = http->requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url,
            "https://bedrock-runtime.us-west-2.amazonaws.com/model/"
            "arn%3Aaws%3Abedrock%3Aus-west-2%3A1%3Ainference-profile%2Fus.x-v1%3A0/converse");
  EXPECT_EQ(sent.body, R"({"messages":[{"role":"user","content":[{"text":"Hello"}]}]})");
  EXPECT_EQ(header(sent, "content-type"), "application/json");
  EXPECT_EQ(header(sent, "x-amz-security-token"), "SESSIONTOKEN");
  const std::string authorization = header(sent, "authorization").value_or("");
  EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"))
      << authorization;
  // The scope in the credential names the service "bedrock", not the "bedrock-runtime" of the
  // host.
  EXPECT_NE(authorization.find("/us-west-2/bedrock/aws4_request"), std::string::npos)
      << authorization;
  EXPECT_NE(authorization.find("x-amz-security-token"), std::string::npos);
  EXPECT_EQ(authorization.find("wJalrXUtnFEMI"), std::string::npos) << "the secret never travels";
}

TEST_F(BedrockRuntimeClientTest, ApiKeyIsSentAsBearerWithoutSignature) {
  http->script({.status = 200, .pieces = {kReply}});
  auto bedrock = client(BedrockApiKey{"ABSKtestkey"}, "us-east-1");
  runSync(bedrock.converse({"anthropic.claude-v2", "Hello", std::string("Be brief")}));
  const HttpRequest sent = http->requests().at(0);
  EXPECT_EQ(header(sent, "authorization"), "Bearer ABSKtestkey");
  // This date header belongs to signing, so its absence shows that the signing step was skipped.
  EXPECT_EQ(header(sent, "x-amz-date"), std::nullopt);
  EXPECT_EQ(sent.url,
            "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-v2/converse");
  EXPECT_NE(sent.body.find(R"("system":[{"text":"Be brief"}])"), std::string::npos);
}

TEST_F(BedrockRuntimeClientTest, ThrottlingAndServerErrorsAreRetriedAndEachAttemptSignedAgain) {
  http->script({.status = 429,
                .headers = {{"x-amzn-ErrorType", "ThrottlingException:http://x/"}},
                .pieces = {R"({"message":"Too many requests"})"}});
  // This attempt ends with no status at all, so the retry has to be decided from the kind of
  // failure.
  http->script({.failBeforeStatus = HttpError::Kind::connect});
  http->script({.status = 200, .pieces = {kReply}});
  auto bedrock = client(sigv4());
  EXPECT_EQ(runSync(bedrock.converse({"m", "Hello", std::nullopt})).text, "Hi there");
  EXPECT_EQ(http->requests().size(), 3u);
  EXPECT_EQ(credentials->calls, 3) << "credentials are fetched and the request signed per attempt";
}

TEST_F(BedrockRuntimeClientTest, RetriesStopAfterThreeAttemptsWithTheLastError) {
  // Four answers are queued for three allowed attempts. Counting from 0, the third is "busy 2", so
  // the text shows which attempt's error is reported, and the fourth answer must stay unused.
  for (int i = 0; i < 4; ++i) {
    http->script({.status = 503, .pieces = {R"({"message":"busy )" + std::to_string(i) + R"("})"}});
  }
  auto bedrock = client(sigv4());
  try {
    runSync(bedrock.converse({"m", "Hello", std::nullopt}));
    FAIL() << "no error";
  } catch (const BedrockError& error) {
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(error.message(), "busy 2");
  }
  EXPECT_EQ(http->requests().size(), 3u);
}

TEST_F(BedrockRuntimeClientTest, ClientErrorsAndCancellationAreNotRetried) {
  struct Case {
    ScriptedAnswer answer;
    const char* expected;
  };
  const Case cases[] = {
      {{.status = 400,
        .headers = {{"x-amzn-ErrorType", "ValidationException"}},
        .pieces = {R"({"message":"bad"})"}},
       "ValidationException: bad"},
      {{.status = 403,
        .headers = {{"x-amzn-ErrorType", "ExpiredTokenException"}},
        .pieces = {R"({"message":"expired"})"}},
       "ExpiredTokenException: expired"},
      {{.status = 200, .pieces = {"{\"output\":"}},
       "Malformed Converse answer from Bedrock: not JSON"},
      // Another attempt at a hung service would only multiply the client's wait.
      {{.failBeforeStatus = HttpError::Kind::timeout}, "Could not get an answer from Bedrock"},
      // A request the transfer cannot make (a header with a line feed, say) is this
      // client's own error, not an HttpError escaping its contract.
      {{.failBeforeStatus = HttpError::Kind::invalidRequest},
       "Could not get an answer from Bedrock"},
  };
  for (const Case& c : cases) {
    http = std::make_shared<ScriptedHttpClient>();
    http->script(c.answer);
    // A good answer waits behind the failure: a wrong retry would succeed and reach ADD_FAILURE
    // instead of passing unnoticed.
    http->script({.status = 200, .pieces = {kReply}});
    auto bedrock = client(sigv4());
    try {
      runSync(bedrock.converse({"m", "Hello", std::nullopt}));
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const BedrockError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.expected)) << error.what();
    }
    EXPECT_EQ(http->requests().size(), 1u) << c.expected;
  }

  // Cancellation keeps its own type. It comes out as HttpError rather than BedrockError, so a
  // caller can tell its own stop from a failure of the service.
  http = std::make_shared<ScriptedHttpClient>();
  http->script({.failBeforeStatus = HttpError::Kind::cancelled});
  auto bedrock = client(sigv4());
  try {
    runSync(bedrock.converse({"m", "Hello", std::nullopt}));
    ADD_FAILURE() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::cancelled);
  }
  EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(BedrockRuntimeClientTest, StreamDeliversEventsFromPiecesSplitAnywhere) {
  std::string body;
  for (const auto& f : completeTurn()) body += f;
  // Every piece size from one byte up: frame boundaries never matter.
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{100}, body.size()}) {
    http = std::make_shared<ScriptedHttpClient>();
    ScriptedAnswer answer{.status = 200};
    // substr() shortens the last piece by itself when size doesn't divide the body. At size 1 even
    // the length fields of a frame arrive a byte at a time.
    for (std::size_t at = 0; at < body.size(); at += size)
      answer.pieces.push_back(body.substr(at, size));
    http->script(answer);
    auto bedrock = client(sigv4());
    auto events = runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
    EXPECT_EQ(drain(*events), 5) << "piece size " << size;  // contentBlockStop is skipped
    EXPECT_EQ(http->requests().at(0).url,
              "https://bedrock-runtime.us-west-2.amazonaws.com/model/m/converse-stream");
  }
}

TEST_F(BedrockRuntimeClientTest, StreamIsRetriedOnlyBeforeItsFirstEvent) {
  const auto turn = completeTurn();
  // A throttling frame before any event, then a connection that breaks before
  // its first frame: both retried, the third attempt streams.
  http->script(
      {.status = 200, .pieces = {exceptionFrame("throttlingException", "Too many requests")}});
  // Status 200 with no piece at all: the answer looked fine before the connection broke.
  http->script({.status = 200, .failAfterPieces = HttpError::Kind::transfer});
  http->script({.status = 200, .pieces = turn});
  auto bedrock = client(sigv4());
  auto events = runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
  EXPECT_EQ(drain(*events), 5);
  EXPECT_EQ(http->requests().size(), 3u);

  // After the first event, a break is the caller's to see; nothing is sent again.
  http = std::make_shared<ScriptedHttpClient>();
  http->script(
      {.status = 200, .pieces = {turn[0], turn[1]}, .failAfterPieces = HttpError::Kind::transfer});
  // A second full turn is ready, so a resend would show in the request count and would let drain()
  // succeed where it has to throw.
  http->script({.status = 200, .pieces = turn});
  bedrock = client(sigv4());
  events = runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
  EXPECT_THROW(drain(*events), BedrockError);
  EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(BedrockRuntimeClientTest, StreamErrorStatusIsReadFromTheBodyAndRetriedWhenWorthIt) {
  http->script({.status = 500, .pieces = {R"({"message":"oops"})"}});
  // The refusal's body comes in two pieces, so the message can be complete only if both are read
  // before parsing.
  http->script({.status = 400,
                .headers = {{"x-amzn-ErrorType", "ValidationException"}},
                .pieces = {R"({"message":"Invocation of model ID x with on-demand )",
                           R"(throughput isn’t supported."})"}});
  auto bedrock = client(sigv4());
  try {
    // The error is thrown by converseStream itself; no events object is handed out for a refused
    // request.
    runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
    FAIL() << "no error";
  } catch (const BedrockError& error) {
    EXPECT_STREQ(
        error.what(),
        "ValidationException: Invocation of model ID x with on-demand throughput isn’t supported.");
    EXPECT_EQ(error.status(), 400);
  }
  EXPECT_EQ(http->requests().size(), 2u);
}

TEST_F(BedrockRuntimeClientTest, BrokenStreamsFailTheTurn) {
  const auto turn = completeTurn();
  std::string corrupted = turn[2];
  // A frame ends in a four-byte CRC, so size - 6 is the payload's second last byte: its '}' (0x7D)
  // becomes ']' (0x5D). The lengths stay valid, so decoding gets as far as the check.
  corrupted[corrupted.size() - 6] ^= 0x20;  // inside the payload: the message CRC no longer matches
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    const char* expected;
  };
  // The first case stops cleanly between frames yet lacks messageStop, so a neat end of the body
  // isn't enough to count as a finished turn. In the others the expected text tells a cut frame, a
  // failed CRC, an exception and bad JSON apart.
  const Case cases[] = {
      {"no messageStop", {turn[0], turn[1], turn[3]}, "ended before messageStop"},
      {"cut inside a frame", {turn[0], turn[1], turn[2].substr(0, 20)}, "ended inside a frame"},
      {"bad CRC", {turn[0], turn[1], corrupted, turn[4]}, "Malformed event stream"},
      {"exception mid-stream",
       {turn[0], turn[1], exceptionFrame("modelStreamErrorException", "model broke")},
       "ModelStreamErrorException: model broke"},
      {"non-JSON payload",
       {turn[0], frame("contentBlockDelta", "<html>")},
       "Malformed contentBlockDelta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http = std::make_shared<ScriptedHttpClient>();
    http->script({.status = 200, .pieces = c.pieces});
    auto bedrock = client(sigv4());
    // Each case starts with a good messageStart, so opening the stream must succeed and the
    // failure belongs to the drain that follows.
    auto events = runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
    try {
      drain(*events);
      ADD_FAILURE() << "no error";
    } catch (const BedrockError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_EQ(drain(*events), 0) << "a failed stream stays finished";
    EXPECT_EQ(http->requests().size(), 1u);
  }
}

// Whatever the service says, in its status answer, its error type header or an exception
// frame, reaches the caller without the values the request was sent with.
TEST_F(BedrockRuntimeClientTest, ErrorsNeverCarryTheRequestsSecretValues) {
  const std::string token = "FwoGZXIvYXdzEBaTOKEN/0123+xyz==";
  const std::string secretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const std::string apiKey = "ABSKQmVkcm9ja0FQSUtleS1+test/key=";
  const std::string encodedToken = "FwoGZXIvYXdzEBaTOKEN%2F0123%2Bxyz%3D%3D";
  struct Case {
    const char* name;
    bool useApiKey;
    bool stream;
    ScriptedAnswer answer;
  };
  // The secrets turn up in the body, in headers and in frames before and after the first event,
  // since these reach BedrockError by different routes. In the last case the JSON escape puts a
  // line feed between the header name and the value.
  const Case cases[] = {
      {"token in the message",
       false,
       false,
       {.status = 403, .pieces = {R"({"message":"The security token )" + token + R"( expired"})"}}},
      {"token as the error type",
       false,
       false,
       {.status = 400, .headers = {{"x-amzn-ErrorType", token}}, .pieces = {R"({"message":"m"})"}}},
      {"secret key encoded, stream refused",
       false,
       true,
       {.status = 403,
        .headers = {{"x-amzn-ErrorMessage",
                     "key%3DwJalrXUtnFEMI%2FK7MDENG%2BbPxRfiCYEXAMPLEKEY"}}}},
      {"token in a frame before the first event",
       false,
       true,
       {.status = 200, .pieces = {exceptionFrame("validationException", "t=" + encodedToken)}}},
      {"token in a frame mid-stream",
       false,
       true,
       {.status = 200,
        .pieces = {completeTurn()[0], exceptionFrame("validationException", "x " + token)}}},
      {"API key in the message",
       true,
       false,
       {.status = 403, .pieces = {R"({"message":"Invalid bearer token )" + apiKey + R"("})"}}},
      {"API key mid-stream",
       true,
       true,
       {.status = 200,
        .pieces = {completeTurn()[0],
                   exceptionFrame("validationException", "authorization:\\nBearer " + apiKey)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http = std::make_shared<ScriptedHttpClient>();
    http->script(c.answer);
    auto bedrock = c.useApiKey ? client(BedrockApiKey{apiKey}, "us-east-1") : client(sigv4(token));
    try {
      if (c.stream) {
        auto events = runSync(bedrock.converseStream({"m", "Hello", std::nullopt}));
        drain(*events);
      } else {
        runSync(bedrock.converse({"m", "Hello", std::nullopt}));
      }
      ADD_FAILURE() << "no error";
    } catch (const BedrockError& error) {
      // Type and message are searched as well as the text, because one case sends the token as the
      // error type.
      const std::string said =
          error.what() + std::string("|") + error.type() + "|" + error.message();
      // Searching for the first 20 characters also catches a value that was redacted just in part.
      // For the token they end before its first '/', so its raw and encoded forms share them.
      for (const std::string& secret : {token, secretKey, apiKey, encodedToken})
        EXPECT_EQ(said.find(secret.substr(0, 20)), std::string::npos) << said;
      EXPECT_NE(said.find("[redacted]"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace velkora::bedrock

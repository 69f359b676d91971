/*
 * Runs BedrockClient end to end against a fake Bedrock service in a separate process, covering
 * whole turns, streamed turns, retries, errors and the ways to authenticate. The prompt steers the
 * fake: plain text is echoed back, while prompts starting with "@" ask for a particular answer or
 * fault. The tests compare what the caller gets, what the handlers saw, what was written to the
 * console stream and what the fake recorded. Whole turns report failure by throwing, streamed
 * turns by an error line and the usual return value. The fake is shared by a suite, while the
 * event loop and output stream are new for each test.
 */
#include "velkora/bedrock/BedrockClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvex/core/DomainError.h"
#include "halvex/net/HttpClient.h"
#include "tests/support/EventLoopThread.h"
#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "velkora/bedrock/BedrockError.h"

namespace velkora::bedrock {
namespace {

using velkora::testing::ScopedEnvironment;

using velkora::testing::FakeBedrockProcess;

// The fake is started with these same values, so a request signed with them, or carrying the API
// key, is accepted, and a changed one is refused.
constexpr char kAccessKey[] = "AKIDFAKEBEDROCK";
constexpr char kSecretKey[] = "fake/Secret+Key/For/Tests/Only0123456789";
constexpr char kSessionToken[] = "FwoGZXIvYXdzFAKESESSIONTOKEN//////////";
constexpr char kApiKey[] = "ABJIRbHyOJ8tSFJmw6DtVHGmzL8hQQd=";
constexpr char kHaiku[] = "anthropic.claude-3-haiku-20240307-v1:0";

// One turn's calls, in order, as the handlers saw them.
struct Recorder {
  // Entries have the form "kind:payload", such as "text:hello ", except for the bare "complete".
  std::vector<std::string> calls;
  // While this is empty no handler throws.
  std::string throwOnText;  // a piece whose handler throws

  BedrockClient::OnMessageStart onMessageStart() {
    // The handlers capture this, so the Recorder has to outlive the streamed turn that uses them.
    return [this](ConversationRole role) -> boost::asio::awaitable<void> {
      calls.push_back("start:" + std::string(rawValue(role)));
      co_return;
    };
  }
  BedrockClient::OnText onText() {
    return [this](const std::string& text) -> boost::asio::awaitable<void> {
      // The throw comes before the push, so a refused piece leaves no entry in calls.
      if (!throwOnText.empty() && text == throwOnText) throw std::runtime_error("handler refused");
      calls.push_back("text:" + text);
      co_return;
    };
  }
  BedrockClient::OnMessageComplete onMessageComplete() {
    return [this]() -> boost::asio::awaitable<void> {
      calls.push_back("complete");
      co_return;
    };
  }
  BedrockClient::OnMetadata onMetadata() {
    return [this](const ConverseStreamMetadata& metadata) -> boost::asio::awaitable<void> {
      // A total of -1 stands for metadata that arrived without usage, which lets a test tell the
      // two cases apart.
      calls.push_back("metadata:" +
                      std::to_string(metadata.usage ? metadata.usage->totalTokens : -1));
      co_return;
    };
  }
  bool completed() const {
    return std::find(calls.begin(), calls.end(), "complete") != calls.end();
  }
};

class BedrockClientTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite, so the fake's counters and last request carry over from
  // one test to the next. The derived profile suite inherits it and gets a process of its own.
  static void SetUpTestSuite() {
    FakeBedrockProcess::Options options;
    options.region = "us-west-2";
    options.apiKey = kApiKey;
    // The second pair is bound to a session token, so it exercises requests that must carry the
    // token along with the signature.
    options.credentials = {{kAccessKey, kSecretKey, std::nullopt},
                           {"ASIAFAKETEMPORARY", kSecretKey, std::string(kSessionToken)}};
    fake_ = new FakeBedrockProcess(options);
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // A client signing with fixed credentials against the fake.
  std::shared_ptr<BedrockClient> signingClient(
      AwsCredentials credentials = {kAccessKey, kSecretKey, std::nullopt, std::nullopt},
      std::string region = "us-west-2", std::string endpoint = "") {
    // Hands out the same credentials whenever asked, which keeps profile files and environment
    // variables out of the signing tests.
    struct Fixed final : AwsCredentialsProvider {
      explicit Fixed(AwsCredentials c) : c_(std::move(c)) {}
      boost::asio::awaitable<AwsCredentials> credentials() override { co_return c_; }
      AwsCredentials c_;
    };
    BedrockRuntimeConfig config;
    config.region = std::move(region);
    // An empty endpoint means the fake's own; a test passes another spelling when the host text
    // itself matters.
    config.endpoint = endpoint.empty() ? fake_->endpoint() : endpoint;
    config.auth = std::make_shared<Fixed>(std::move(credentials));
    config.retry = fastRetry();
    return std::make_shared<BedrockClient>(
        std::make_shared<BedrockRuntimeClient>(config,
                                               halvex::net::HttpClient::make(loop_.executor())),
        options());
  }

  BedrockClient::Options options() {
    BedrockClient::Options result;
    // The client writes through this pointer into the fixture's stream, so it must not be used
    // after the test object is gone.
    result.output = &output_;
    result.retry = fastRetry();
    return result;
  }
  static RetryPolicy fastRetry() {
    // Three attempts with waits of a few milliseconds: enough to see retries happen without
    // slowing the suite.
    return RetryPolicy{3, std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
  }

  std::string converse(BedrockClient& client, std::string model, std::string system,
                       std::string user) {
    // Runs the coroutine on the fixture's loop and hands back its result; an exception from the
    // turn comes out here, which the EXPECT_THROW cases rely on.
    return loop_.run(client.converse(std::move(model), std::move(system), std::move(user)));
  }
  std::string stream(BedrockClient& client, Recorder& recorder, std::string model, std::string user,
                     std::string system = "") {
    return loop_.run(client.stream(std::move(model), std::move(system), std::move(user),
                                   recorder.onMessageStart(), recorder.onText(),
                                   recorder.onMessageComplete(), recorder.onMetadata()));
  }

  // Runs after each test of this fixture and of the one derived from it, so failure paths are
  // checked for leaked secrets too. It sees what output_ holds at the end, after any reset a test
  // made.
  void TearDown() override {
    const std::string printed = output_.str();
    for (const char* secret : {kSecretKey, kSessionToken, kApiKey}) {
      EXPECT_EQ(printed.find(secret), std::string::npos) << "a secret reached the console";
    }
  }

  static FakeBedrockProcess* fake_;
  testing::EventLoopThread loop_;
  std::ostringstream output_;
};

FakeBedrockProcess* BedrockClientTest::fake_ = nullptr;

TEST_F(BedrockClientTest, WholeTurnReturnsTheTextAndEchoesIt) {
  auto client = signingClient();
  EXPECT_EQ(client->name(), "bedrock");
  EXPECT_EQ(converse(*client, kHaiku, "", "hello world"), "Echo: hello world");
  EXPECT_EQ(output_.str(), "Assistant: Echo: hello world\n");
}

// The signature covers the Host header exactly as it goes out, whatever the
// letter case of the endpoint's host.
TEST_F(BedrockClientTest, AnEndpointWrittenInMixedCaseIsSignedAsSent) {
  const std::string port = fake_->endpoint().substr(fake_->endpoint().rfind(':'));
  auto client = signingClient({kAccessKey, kSecretKey, std::nullopt, std::nullopt}, "us-west-2",
                              "http://LocalHost" + port);
  EXPECT_EQ(converse(*client, kHaiku, "", "hello"), "Echo: hello");
}

TEST_F(BedrockClientTest, SystemPromptIsSentOnlyWhenNotEmpty) {
  auto client = signingClient();
  // The "@request" prompt makes the fake answer with the body it received, so the reply shows the
  // exact JSON sent. With an empty system prompt the "system" key is absent, while a single space
  // counts as text and is sent unchanged.
  EXPECT_EQ(converse(*client, kHaiku, "", "@request"),
            R"({"messages":[{"role":"user","content":[{"text":"@request"}]}]})");
  EXPECT_EQ(
      converse(*client, kHaiku, " ", "@request"),
      R"({"messages":[{"role":"user","content":[{"text":"@request"}]}],"system":[{"text":" "}]})");
}

TEST_F(BedrockClientTest, UnknownModelsFailBeforeAnythingIsSent) {
  auto client = signingClient();
  // Compared again after the loop: an unchanged last request shows that the refusals happened
  // inside the client.
  const std::string before = fake_->lastRequest();
  for (const char* model : {"Anthropic.claude-v2", "Claude V2", "anthropic.claude-v9", ""}) {
    try {
      converse(*client, model, "", "hello");
      // ADD_FAILURE records the problem and goes on to the next model, where FAIL would leave the
      // test at the first one.
      ADD_FAILURE() << model;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), "Velkora");
      EXPECT_EQ(error.code(), 101);
      EXPECT_STREQ(error.what(), "Unknown model ID");
    }
  }
  EXPECT_EQ(fake_->lastRequest(), before);
  EXPECT_EQ(output_.str(), "");
}

TEST_F(BedrockClientTest, ProfileOnlyModelsAreInvokedThroughTheRegionsProfile) {
  struct Case {
    const char* model;
    const char* sent;
  };
  // Haiku has to stay the last row, because the check after the loop looks for its escaped path in
  // the fake's most recent request. "@model" makes the fake answer with the model id it was called
  // with.
  const Case cases[] = {
      {"anthropic.claude-opus-4-6-v1", "us.anthropic.claude-opus-4-6-v1"},
      {"anthropic.claude-sonnet-4-20250514-v1:0", "us.anthropic.claude-sonnet-4-20250514-v1:0"},
      {kHaiku, kHaiku},
  };
  auto client = signingClient();
  for (const Case& c : cases) {
    EXPECT_EQ(converse(*client, c.model, "", "@model"), c.sent);
  }
  // The id is one path segment: its ':' travels as %3A (and is signed twice encoded).
  EXPECT_NE(fake_->lastRequest().find("/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse"),
            std::string::npos)
      << fake_->lastRequest();
}

TEST_F(BedrockClientTest, StreamedTurnCallsHandlersInOrderAndWritesTheLines) {
  auto client =
      signingClient({"ASIAFAKETEMPORARY", kSecretKey, std::string(kSessionToken), std::nullopt});
  Recorder recorder;
  // A streamed turn returns the fixed word "Done", not the text; the answer itself reaches the
  // caller through the handlers.
  EXPECT_EQ(stream(*client, recorder, kHaiku, "hello world"), "Done");
  // Asserting the size first keeps the slice and calls[5] below within bounds: one start, three
  // pieces of text, one completion and one metadata record.
  ASSERT_EQ(recorder.calls.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(recorder.calls.begin(), recorder.calls.begin() + 5),
            (std::vector<std::string>{"start:assistant", "text:Echo: ", "text:hello ", "text:world",
                                      "complete"}));
  EXPECT_TRUE(recorder.calls[5].starts_with("metadata:")) << recorder.calls[5];
  EXPECT_NE(recorder.calls[5], "metadata:-1") << "the record carries the usage";
  const std::string printed = output_.str();
  EXPECT_TRUE(
      printed.starts_with("Message started with role: assistant\nEcho: hello world\n\nMetadata: {"))
      << printed;
  EXPECT_TRUE(printed.ends_with("}\n")) << printed;
  // The service pads stream events with a "p" field, which has to be gone from the metadata that
  // is printed.
  EXPECT_EQ(printed.find("\"p\""), std::string::npos) << "padding is not part of the record";
}

// An answer echoed on the console cannot steer the terminal: its controls are written
// out, its lines kept; the caller still gets the text as the model gave it.
TEST_F(BedrockClientTest, TheConsoleEchoOfAnAnswerCannotSteerTheTerminal) {
  const std::string prompt = "\x1b]0;owned\x07 line\r\nnext\x1b[2K\xC2\x9B";
  const std::string shown = "\\x1b]0;owned\\x07 line\\r\nnext\\x1b[2K\\u009b";
  auto client = signingClient();
  EXPECT_EQ(converse(*client, kHaiku, "", prompt), "Echo: " + prompt);
  EXPECT_EQ(output_.str(), "Assistant: Echo: " + shown + "\n");

  // Clears the echo of the whole turn, so the search below can match nothing but the streamed one.
  output_.str("");
  Recorder recorder;
  stream(*client, recorder, kHaiku, prompt);
  std::string texts;
  for (const auto& call : recorder.calls) {
    // The answer arrives in pieces, so they are joined before comparing; substr(5) drops the
    // "text:" mark.
    if (call.starts_with("text:")) texts += call.substr(5);
  }
  EXPECT_EQ(texts, "Echo: " + prompt);
  EXPECT_NE(output_.str().find("\nEcho: " + shown + "\n\n"), std::string::npos) << output_.str();
}

TEST_F(BedrockClientTest, ReasoningAndToolUseNeverReachAHandler) {
  auto client = signingClient();
  Recorder recorder;
  stream(*client, recorder, kHaiku, "@mixed");
  std::string texts;
  for (const auto& call : recorder.calls) {
    if (call.starts_with("text:")) texts += call.substr(5);
  }
  // Equality on the joined text matters here: a reasoning or tool piece handed to onText would
  // show up as extra characters.
  EXPECT_EQ(texts, "Visible text");
  EXPECT_TRUE(recorder.completed());
}

TEST_F(BedrockClientTest, EveryStreamFaultEndsTheTurnWithTheErrorLineAndDone) {
  struct Case {
    const char* prompt;
    const char* error;  // the printed error starts with this
  };
  // Covers requests refused with an HTTP error, exceptions sent inside the stream, and streams
  // that break off, fail their checksum or stop too early. None of them may escape as an exception
  // or count as a completed message.
  const Case cases[] = {
      {"@stream-exception", "ModelStreamErrorException: Model stream error"},
      {"@stream-exception throttlingException", "ThrottlingException"},
      {"@error-frame", "InternalFailure: Stream failed"},
      {"@break", "The stream from Bedrock broke off"},
      {"@bad-crc", "Malformed event stream from Bedrock"},
      {"@truncated-frame", "The stream from Bedrock ended inside a frame"},
      {"@non-json", "Malformed contentBlockDelta event from Bedrock"},
      {"@no-stop", "The stream from Bedrock ended before messageStop"},
      {"@validation", "ValidationException: The provided model identifier is invalid."},
      {"@access-denied",
       "AccessDeniedException: You don't have access to the model with the specified model ID."},
      {"@throttle-always", "ThrottlingException: Too many requests"},
  };
  auto client = signingClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // The stream is shared by all rows, so it is emptied to keep an earlier row's error line from
    // satisfying this one.
    output_.str("");
    Recorder recorder;
    EXPECT_EQ(stream(*client, recorder, kHaiku, c.prompt), "Done");
    EXPECT_FALSE(recorder.completed());
    const std::string printed = output_.str();
    // The message follows the colon without a space, and the same format is expected in the other
    // streaming tests.
    const std::string line = std::string("Error while processing streamed message:") + c.error;
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("\n")) << printed;
    EXPECT_EQ(printed.find("Metadata: "), std::string::npos);
  }
}

TEST_F(BedrockClientTest, WholeTurnFaultsAreThrownAsBedrockErrors) {
  struct Case {
    const char* prompt;
    const char* what;
    // Holds the HTTP status when the service refused the request, and nullopt when the connection
    // broke or an answer arrived but could not be used.
    std::optional<int> status;
  };
  const Case cases[] = {
      {"@validation", "ValidationException: The provided model identifier is invalid.", 400},
      {"@access-denied",
       "AccessDeniedException: You don't have access to the model with the specified model ID.",
       403},
      {"@stream-exception", "ModelErrorException", 424},
      {"@throttle-always", "ThrottlingException: Too many requests", 429},
      {"@non-json", "Malformed Converse answer from Bedrock", std::nullopt},
      {"@no-text", "Malformed Converse answer from Bedrock: the message holds no text",
       std::nullopt},
      {"@break", "Could not get an answer from Bedrock", std::nullopt},
  };
  auto client = signingClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    try {
      converse(*client, kHaiku, "", c.prompt);
      ADD_FAILURE() << "no error";
    } catch (const BedrockError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.what)) << error.what();
      EXPECT_EQ(error.status(), c.status);
    }
  }
  EXPECT_EQ(output_.str(), "") << "a failed turn prints no answer";
}

TEST_F(BedrockClientTest, ThrottlingAndDroppedConnectionsAreRetried) {
  auto client = signingClient();
  EXPECT_EQ(converse(*client, kHaiku, "", "@throttle 1 whole-once"), "Recovered: whole-once");
  // The counter holds the attempts the fake saw: one throttled plus one answered makes 2, and two
  // unavailable plus one answered makes 3 below. The last word of each prompt is a label that
  // keeps these counts apart in the shared process.
  EXPECT_EQ(fake_->counter("@throttle whole-once"), 2);
  EXPECT_EQ(converse(*client, kHaiku, "", "@unavailable 2 whole-twice"), "Recovered: whole-twice");
  EXPECT_EQ(fake_->counter("@unavailable whole-twice"), 3);
  EXPECT_EQ(converse(*client, kHaiku, "", "@drop 1 whole-drop"), "Recovered: whole-drop");

  Recorder recorder;
  EXPECT_EQ(stream(*client, recorder, kHaiku, "@stream-throttle 1 stream-once"), "Done");
  EXPECT_TRUE(recorder.completed());
  EXPECT_EQ(fake_->counter("@stream-throttle stream-once"), 2);

  // Three attempts at most.
  EXPECT_THROW(converse(*client, kHaiku, "", "@internal-error 5 whole-spent"), BedrockError);
  // Five failures were asked for, but the third attempt is the last, so the error reaches the
  // caller with the count at 3.
  EXPECT_EQ(fake_->counter("@internal-error whole-spent"), 3);
}

TEST_F(BedrockClientTest, AHandlerThatThrowsStopsTheTurnAtThatPiece) {
  auto client = signingClient();
  Recorder recorder;
  // The answer comes as "Echo: ", "hello " and "world", so the second piece is the one refused.
  // The handler runs before its piece is echoed, which is why "hello " is missing from the console
  // and the error line follows "Echo: " directly.
  recorder.throwOnText = "hello ";
  EXPECT_EQ(stream(*client, recorder, kHaiku, "hello world"), "Done");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start:assistant", "text:Echo: "}));
  EXPECT_EQ(output_.str(),
            "Message started with role: assistant\nEcho: "
            "Error while processing streamed message:handler refused\n");
}

TEST_F(BedrockClientTest, StreamForAnUnknownModelCallsNoHandler) {
  auto client = signingClient();
  Recorder recorder;
  // The same display name makes a whole turn throw; here the error is printed and the turn still
  // returns "Done".
  EXPECT_EQ(stream(*client, recorder, "Claude V2", "hello"), "Done");
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(output_.str(), "Error while processing streamed message:Unknown model ID\n");
}

TEST_F(BedrockClientTest, WrongCredentialsAreRefusedWithTheServicesReason) {
  auto client = signingClient({kAccessKey, "not-the-secret", std::nullopt, std::nullopt});
  try {
    converse(*client, kHaiku, "", "hello");
    FAIL() << "accepted a wrong secret";
  } catch (const BedrockError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_EQ(error.type(), "InvalidSignatureException");
  }
  // The secret is right this time, but a signature names the region it was made for, and the fake
  // serves us-west-2.
  auto otherRegion =
      signingClient({kAccessKey, kSecretKey, std::nullopt, std::nullopt}, "eu-west-1");
  EXPECT_THROW(converse(*otherRegion, kHaiku, "", "hello"), BedrockError);
}

TEST_F(BedrockClientTest, ApiKeySelectsBearerInUsEast1WhateverTheRegion) {
  // Set before the client is built, because this constructor takes no endpoint and finds the fake
  // through the environment.
  ScopedEnvironment endpoint{{"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", fake_->endpoint().c_str()}};
  auto http = halvex::net::HttpClient::make(loop_.executor());
  // The key wins over the profile name, which does not exist and causes no error, and over the
  // region argument, which is replaced by us-east-1.
  BedrockClient client(std::string(kApiKey), std::string("ignored-profile"), "eu-west-1", http,
                       options());
  EXPECT_EQ(client.bedrock().region(), "us-east-1");
  EXPECT_EQ(client.bedrock().endpoint(), fake_->endpoint());
  // us-east-1's profile, not eu-west-1's.
  EXPECT_EQ(converse(client, "anthropic.claude-opus-4-6-v1", "", "@model"),
            "us.anthropic.claude-opus-4-6-v1");
  const std::string seen = fake_->lastRequest();
  // The fake's record of the request leaves the key out, and the missing X-Amz-Date header shows
  // that the bearer request was not signed as well.
  EXPECT_EQ(seen.find(kApiKey), std::string::npos);
  EXPECT_EQ(seen.find("X-Amz-Date"), std::string::npos) << seen;

  BedrockClient wrongKey(std::string("ABSKwrong"), std::nullopt, "us-west-2", http, options());
  EXPECT_THROW(converse(wrongKey, kHaiku, "", "hello"), BedrockError);
  // An empty key still selects bearer authentication, so construction succeeds and the refusal
  // comes with the first request.
  BedrockClient emptyKey(std::string(), std::nullopt, "us-west-2", http, options());
  EXPECT_EQ(emptyKey.bedrock().region(), "us-east-1") << "an empty key is still a key";
  EXPECT_THROW(converse(emptyKey, kHaiku, "", "hello"), BedrockError);
}

TEST_F(BedrockClientTest, GeneralEndpointOverrideIsUsedWhenTheServiceOneIsUnset) {
  // The service variable is unset explicitly, as it would take precedence over the general one if
  // the surrounding environment had it.
  ScopedEnvironment endpoints{{"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", nullptr},
                              {"AWS_ENDPOINT_URL", fake_->endpoint().c_str()}};
  BedrockClient client(std::string(kApiKey), std::nullopt, "us-west-2",
                       halvex::net::HttpClient::make(loop_.executor()), options());
  EXPECT_EQ(converse(client, kHaiku, "", "hi"), "Echo: hi");
}

TEST_F(BedrockClientTest, NoCredentialsAtAllIsRefused) {
  try {
    // Both values are nullopt, which differs from an empty string: an empty profile name selects
    // the default chain, while having neither is refused in the constructor.
    BedrockClient client(std::nullopt, std::nullopt, "us-west-2",
                         halvex::net::HttpClient::make(loop_.executor()), options());
    FAIL() << "made a client without credentials";
  } catch (const halvex::DomainError& error) {
    EXPECT_EQ(error.domain(), "Velkora");
    EXPECT_EQ(error.code(), 101);
    EXPECT_STREQ(error.what(), "API key or profile name not provided");
  }
}

// Named profiles of the shared files, end to end: the profile is checked when the
// client is made and its credentials sign every request the fake verifies.
class BedrockClientProfileTest : public BedrockClientTest {
 protected:
  void SetUp() override {
    // Each temporary ofstream is closed at the end of its statement, so the files are complete
    // before a test builds a client that reads them.
    std::ofstream(dir_.path() / "credentials")
        << "[static]\naws_access_key_id = " << kAccessKey
        << "\naws_secret_access_key = " << kSecretKey
        << "\n\n[temporary]\naws_access_key_id = ASIAFAKETEMPORARY\naws_secret_access_key = "
        << kSecretKey << "\naws_session_token = " << kSessionToken << "\n";
    // The single quotes keep the JSON, with its double quotes and spaces, as one argument to echo.
    // The "nothing" profile has a region but no source of credentials, for the refusal test.
    std::ofstream(dir_.path() / "config")
        << "[profile process]\nregion = us-west-2\ncredential_process = /bin/echo "
        << "'{\"Version\": 1, \"AccessKeyId\": \"ASIAFAKETEMPORARY\", \"SecretAccessKey\": \""
        << kSecretKey << "\", \"SessionToken\": \"" << kSessionToken << "\"}'\n"
        << "\n[profile nothing]\nregion = us-west-2\n";
  }

  BedrockClient profileClient(std::string profile) {
    return BedrockClient(std::nullopt, std::move(profile), "us-west-2",
                         halvex::net::HttpClient::make(loop_.executor()), options());
  }

  // dir_ must be declared before environment_, whose initialiser asks it for the two file paths.
  // Unsetting the AWS key variables and AWS_PROFILE there keeps the machine's own settings from
  // deciding which credentials are used.
  halvex::testing::TempDir dir_;
  ScopedEnvironment environment_{
      {"AWS_CONFIG_FILE", (dir_.path() / "config").c_str()},
      {"AWS_SHARED_CREDENTIALS_FILE", (dir_.path() / "credentials").c_str()},
      {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", fake_->endpoint().c_str()},
      {"AWS_ACCESS_KEY_ID", nullptr},
      {"AWS_SECRET_ACCESS_KEY", nullptr},
      {"AWS_SESSION_TOKEN", nullptr},
      {"AWS_PROFILE", nullptr}};
};

TEST_F(BedrockClientProfileTest, StaticTemporaryAndProcessCredentialsSignTheTurns) {
  // One profile for each source: a plain key pair, a pair with a session token, and the output of
  // a credential_process command.
  for (const char* profile : {"static", "temporary", "process"}) {
    SCOPED_TRACE(profile);
    BedrockClient client = profileClient(profile);
    EXPECT_EQ(client.bedrock().region(), "us-west-2");
    EXPECT_EQ(converse(client, kHaiku, "", std::string("hi ") + profile),
              std::string("Echo: hi ") + profile);
    Recorder recorder;
    EXPECT_EQ(stream(client, recorder, kHaiku, "hello"), "Done");
    EXPECT_TRUE(recorder.completed());
  }
  // The last turn was signed by the "process" profile, which uses the session token, so this shows
  // the fake's record leaves the token out.
  EXPECT_EQ(fake_->lastRequest().find(kSessionToken), std::string::npos);
}

TEST_F(BedrockClientProfileTest, EmptyNameIsTheDefaultChain) {
  // Sets again, for this test alone, the two variables that the fixture unset, so the default
  // chain finds its credentials there.
  ScopedEnvironment keys{{"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", kSecretKey}};
  BedrockClient client = profileClient("");
  EXPECT_EQ(converse(client, kHaiku, "", "from the environment"), "Echo: from the environment");
}

TEST_F(BedrockClientProfileTest, UnusableProfilesAreRefusedWhenTheClientIsMade) {
  struct Case {
    const char* profile;
    int code;
  };
  // Code 1 is for a profile that neither file contains, code 3 for one that exists but gives no
  // credentials.
  const Case cases[] = {{"nope", 1}, {"nothing", 3}};
  for (const Case& c : cases) {
    try {
      profileClient(c.profile);
      ADD_FAILURE() << "made a client for " << c.profile;
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), "AWSCredentials") << c.profile;
      EXPECT_EQ(error.code(), c.code) << c.profile << ": " << error.what();
      // The message has to name the profile, so a user with several can tell which one was
      // refused.
      EXPECT_NE(std::string(error.what()).find(c.profile), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace velkora::bedrock

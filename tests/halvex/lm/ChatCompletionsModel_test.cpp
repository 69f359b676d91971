// The chat-completions backend against a scripted HTTP server on loopback.

#include "halvex/lm/ChatCompletionsModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "halvex/lm/GenerationError.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScopedEnvironment.h"

namespace halvex {
namespace {

namespace json = boost::json;
using lm::ChatCompletionsModel;
using lm::GenerationError;
using ::testing::HasSubstr;
using ::testing::Not;
using velkora::testing::FakeHttpReply;
using velkora::testing::FakeHttpRequest;
using velkora::testing::FakeHttpServer;
using velkora::testing::runSync;

// Runs the chat-completions model against a local HTTP server whose handler returns scripted
// replies. Small builders make the success and error bodies, modelFor points a model at the
// server, and the tests look either at the requests the server recorded or at the GenerationError
// that failure hands back. The key below is sent as a bearer token and is also searched for in
// error texts, where it must not appear. The last test needs no server and reads the configuration
// from environment variables instead.
constexpr const char* kKey = "sk-test-0123456789abcdef";

FakeHttpReply jsonReply(int status, json::value body) {
  FakeHttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = json::serialize(body);
  return reply;
}

// The text sits at choices[0].message.content, and that string is what generate is expected to
// return.
FakeHttpReply completion(std::string text) {
  return jsonReply(
      200, json::object{
               {"id", "chatcmpl-1"},
               {"object", "chat.completion"},
               {"choices", json::array{json::object{
                               {"index", 0},
                               {"message", json::object{{"role", "assistant"}, {"content", text}}},
                               {"finish_reason", "stop"}}}}});
}

// The message is nested under "error", and the tests expect to find it again inside the
// description of the GenerationError.
FakeHttpReply openAIError(int status, std::string message) {
  return jsonReply(status, json::object{{"error", json::object{{"message", message},
                                                               {"type", "invalid_request_error"},
                                                               {"param", nullptr},
                                                               {"code", nullptr}}}});
}

// The base URL ends in /v1 and the model adds the rest of the path. Leaving out the key gives a
// model that sends no Authorization header.
ChatCompletionsModel modelFor(const FakeHttpServer& server,
                              std::optional<std::string> key = std::nullopt) {
  ChatCompletionsModel::Configuration configuration;
  configuration.baseUrl = server.url("/v1");
  configuration.model = "test-model";
  configuration.apiKey = std::move(key);
  return ChatCompletionsModel(configuration);
}

// Returns the error by value so that a test can examine it after the catch block has ended.
// Exceptions of other types pass through, and a call that succeeds ends in a logic_error, so a
// missing failure cannot go unnoticed.
GenerationError failure(ChatCompletionsModel& model) {
  try {
    runSync(model.generate({"system text", "user text", {}}));
  } catch (const GenerationError& error) {
    return error;
  }
  throw std::logic_error("generate did not fail");
}

TEST(ChatCompletionsModelTest, SendsOneSystemAndOneUserMessage) {
  FakeHttpServer server([](const FakeHttpRequest&) { return completion("{\"answer\":{}}"); });
  auto model = modelFor(server, kKey);
  // The reply text happens to be JSON itself, yet it comes back as the plain string, unparsed.
  EXPECT_EQ(runSync(model.generate({"the system", "the user", {}})), "{\"answer\":{}}");

  lm::GenerationOptions options;
  // Greedy sampling has no field of its own in the request: it is sent as temperature 0.
  options.sampling = lm::SamplingMode::greedy();
  options.maximumResponseTokens = 300;
  runSync(model.generate({"s", "u", options}));

  const auto requests = server.requests();
  // The entries are indexed below, so the test must stop here if a request is missing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The whole body is compared, so an extra key would fail as well. With default options neither
  // temperature nor max_tokens may be sent.
  EXPECT_EQ(json::parse(requests[0].body),
            (json::object{{"model", "test-model"},
                          {"messages",
                           json::array{json::object{{"role", "system"}, {"content", "the system"}},
                                       json::object{{"role", "user"}, {"content", "the user"}}}},
                          {"stream", false}}));
  const json::value second = json::parse(requests[1].body);
  EXPECT_EQ(second.at("temperature"), 0.0);
  EXPECT_EQ(second.at("max_tokens"), 300);

  // A second server keeps this request apart from the two recorded above, so index 0 is the one
  // sent without a key.
  FakeHttpServer keyless([](const FakeHttpRequest&) { return completion("ok"); });
  auto open = modelFor(keyless);
  runSync(open.generate({"s", "u", {}}));
  EXPECT_FALSE(keyless.requests()[0].header("Authorization").has_value());
}

// The kind does not follow from the status alone. The two 400 rows word the problem differently
// and both count as an exceeded context window, while 404 and 502 mean an unavailable model and
// put the status before the server's message. The last row is a 200 whose empty choices array
// leaves no text to return, which is a failure too.
TEST(ChatCompletionsModelTest, RefusalsAreGenerationErrorsWithTheServersMessage) {
  struct Row {
    FakeHttpReply reply;
    GenerationError::Kind kind;
    std::string message;
  };
  const std::vector<Row> rows = {
      {openAIError(404, "The model `test-model` does not exist"),
       GenerationError::Kind::modelUnavailable, "HTTP 404: The model `test-model` does not exist"},
      {openAIError(429, "Too many requests"), GenerationError::Kind::rateLimited,
       "Too many requests"},
      {openAIError(400, "Input is too long for requested model."),
       GenerationError::Kind::exceededContextWindowSize, "Input is too long for requested model."},
      {openAIError(400, "This model's maximum context length is 4096 tokens"),
       GenerationError::Kind::exceededContextWindowSize, "maximum context length"},
      {openAIError(502, "Bad gateway"), GenerationError::Kind::modelUnavailable,
       "HTTP 502: Bad gateway"},
      {jsonReply(200, json::object{{"choices", json::array{}}}),
       GenerationError::Kind::modelUnavailable, "holds no message text"},
  };
  for (const Row& row : rows) {
    // Capturing by reference works because the server is destroyed at the end of each pass, before
    // the row it refers to goes away.
    FakeHttpServer server([&](const FakeHttpRequest&) { return row.reply; });
    auto model = modelFor(server, kKey);
    const GenerationError error = failure(model);
    EXPECT_EQ(error.kind(), row.kind) << row.message;
    EXPECT_THAT(error.context().debugDescription, HasSubstr(row.message));
    // An error text can end up in logs, so it must not repeat the key that was sent with the
    // request.
    EXPECT_THAT(error.what(), Not(HasSubstr(kKey)));
  }
}

TEST(ChatCompletionsModelTest, AnUnreachableEndpointIsModelUnavailable) {
  std::string url;
  {
    // The inner block destroys the server before the model calls it, which leaves a well-formed
    // URL with nothing listening behind it. The URL is copied out first because it is needed
    // afterwards.
    FakeHttpServer server([](const FakeHttpRequest&) { return completion("x"); });
    url = server.url("/v1");
  }
  ChatCompletionsModel::Configuration configuration;
  configuration.baseUrl = url;
  ChatCompletionsModel model(configuration);
  const GenerationError error = failure(model);
  EXPECT_EQ(error.kind(), GenerationError::Kind::modelUnavailable);
  EXPECT_THAT(error.context().debugDescription, HasSubstr("Cannot reach " + url));
}

TEST(ChatCompletionsModelTest, ConfigurationFromTheEnvironment) {
  {
    // The null entries clear the variables, so values set on the machine running the test cannot
    // hide the built-in defaults.
    velkora::testing::ScopedEnvironment environment{{"HALVEX_LM_BASE_URL", nullptr},
                                                    {"HALVEX_LM_MODEL", nullptr},
                                                    {"HALVEX_LM_API_KEY", nullptr},
                                                    {"HALVEX_LM_CONTEXT_TOKENS", nullptr}};
    const auto defaults = ChatCompletionsModel::Configuration::fromEnvironment();
    EXPECT_EQ(defaults.baseUrl, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(defaults.model, "anthropic.claude-3-5-haiku-20241022-v1:0");
    EXPECT_FALSE(defaults.apiKey.has_value());
    EXPECT_EQ(defaults.contextTokens, 200000);
  }
  velkora::testing::ScopedEnvironment environment{{"HALVEX_LM_BASE_URL", "http://127.0.0.1:9/v1/"},
                                                  {"HALVEX_LM_MODEL", "small"},
                                                  {"HALVEX_LM_API_KEY", kKey},
                                                  {"HALVEX_LM_CONTEXT_TOKENS", "lots"}};
  const auto configured = ChatCompletionsModel::Configuration::fromEnvironment();
  // The trailing slash is removed, so that adding /chat/completions does not produce a double
  // slash.
  EXPECT_EQ(configured.baseUrl, "http://127.0.0.1:9/v1");
  EXPECT_EQ(configured.model, "small");
  EXPECT_EQ(configured.apiKey, kKey);
  // "lots" is not a number, so the default token count stays in force and no exception is thrown.
  EXPECT_EQ(configured.contextTokens, 200000);
  // The variable has to change before defaultModel is called, since the expected 4096 reaches the
  // model through the environment.
  environment.set("HALVEX_LM_CONTEXT_TOKENS", "4096");
  EXPECT_EQ(lm::SystemLanguageModel::defaultModel()->contextTokens(), 4096);
}

}  // namespace
}  // namespace halvex

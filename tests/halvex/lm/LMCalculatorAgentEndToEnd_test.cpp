// The calculator agent on the whole road: the default model (chat completions
// over HTTP) -> velkora-gateway -> the fake Bedrock Runtime playing a model
// turn by turn.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/LMCalculatorAgent.h"
#include "tests/support/CalculatorConversation.h"
#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/GatewayProcess.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

namespace json = boost::json;
using testing::calculatorConversation;
using testing::calculatorResult;
using ::testing::HasSubstr;
using testing::kCalculatorQuestion;
using velkora::testing::FakeBedrockProcess;
using velkora::testing::GatewayProcess;

// The fake receives this pair as its known credentials and start() writes the same pair into the
// gateway's credentials file, so both sides agree.
constexpr const char* kAccessKeyId = "AKIAAGENTENDTOEND001";
constexpr const char* kSecretAccessKey = "agentE2eSecret/AccessKey+0123456789abcdefgh";

// Creates the parent folders first, because ofstream does not. The stream is a temporary that is
// flushed and closed at the end of its statement, so the text is on disk before chmod limits the
// file to its owner.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0600);
}

// Holds the two processes and the agent's tools for one test. A test calls start() with the
// model's replies and then ask(), or runs a program against baseUrl. baseUrl stays empty until
// start() has run.
class LMCalculatorAgentEndToEndTest : public ::testing::Test {
 protected:
  // Starts the fake Bedrock playing `replies`, then the gateway over it.
  void start(const json::array& replies) {
    // The script has to exist before the fake is launched, since the fake gets only its path.
    writeFile(folder.path() / "script.json", json::serialize(replies));
    FakeBedrockProcess::Options options;
    options.region = "us-east-1";
    options.credentials.push_back({kAccessKeyId, kSecretAccessKey, std::nullopt});
    options.extraArguments = {"--model-script", (folder.path() / "script.json").string()};
    fake = std::make_unique<FakeBedrockProcess>(options);

    // AWS names a profile differently in its two files: "[profile test]" in config but plain
    // "[test]" in credentials. Both must match the profileName in the gateway's defaults below.
    writeFile(folder.path() / "aws" / "config", "[profile test]\nregion = us-east-1\n");
    writeFile(folder.path() / "aws" / "credentials",
              std::string("[test]\naws_access_key_id = ") + kAccessKeyId +
                  "\naws_secret_access_key = " + kSecretAccessKey + "\n");
    // This path lies under the XDG_CONFIG_HOME set below, which is how the gateway finds it. Port
    // 0 lets the system choose a free port, so tests running side by side do not collide;
    // awaitPort() later tells which one it was.
    writeFile(folder.path() / "config" / "velkora" / "defaults.json",
              R"({"WebServerModule":{"port":0},"AWSBedrockModule":{"authMethod":"Profile",)"
              R"("profileName":"test","region":"us-east-1"}})");
    // Takes over the sanitizer settings first and then sets the rest by assignment, which
    // overwrites, whereas merge() keeps a key that is already there. Home, configuration and AWS
    // files all point into the temporary folder, away from those of the person running the tests.
    auto environment = velkora::testing::inheritedEnvironment("ASAN_");
    environment.merge(velkora::testing::inheritedEnvironment("UBSAN_"));
    environment.merge(velkora::testing::inheritedEnvironment("LSAN_"));
    environment["PATH"] = "/usr/bin:/bin";
    environment["HOME"] = (folder.path() / "home").string();
    environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
    environment["AWS_CONFIG_FILE"] = (folder.path() / "aws" / "config").string();
    environment["AWS_SHARED_CREDENTIALS_FILE"] = (folder.path() / "aws" / "credentials").string();
    // Sends the gateway's Bedrock Runtime calls to the fake. The endpoint is known only once the
    // fake exists, so the fake has to be created before the gateway.
    environment["AWS_ENDPOINT_URL_BEDROCK_RUNTIME"] = fake->endpoint();
    gateway = std::make_unique<GatewayProcess>(VELKORA_GATEWAY_PATH, std::vector<std::string>{},
                                               environment);
    baseUrl = "http://127.0.0.1:" + std::to_string(gateway->awaitPort()) + "/v1";
  }

  // Some tests never call start(), hence the null check. A gateway that is still running must end
  // on SIGTERM with status 0, so a crash during shutdown fails the test and shows the gateway's
  // error output.
  void TearDown() override {
    if (gateway && gateway->running()) {
      gateway->signal(SIGTERM);
      EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
    }
  }

  // The agent over the default model, pointed at the gateway as a user would.
  CalculatorAgentResponse ask(const std::string& question) {
    // Declared ahead of the agent so that the variables are in place when defaultModel() is
    // called. They stay until the turn has finished, because runSync() returns only then.
    velkora::testing::ScopedEnvironment environment{{"HALVEX_LM_BASE_URL", baseUrl.c_str()},
                                                    {"HALVEX_LM_MODEL", nullptr},
                                                    {"HALVEX_LM_API_KEY", nullptr},
                                                    {"HALVEX_LM_CONTEXT_TOKENS", nullptr}};
    LMCalculatorAgent agent({modeTool, calcTool}, lm::SystemLanguageModel::defaultModel(), console);
    return velkora::testing::runSync(agent.respondTo(question));
  }

  // Members are destroyed in reverse order, so the gateway goes before the fake it talks to, and
  // the folder with their files goes last.
  halvex::testing::TempDir folder;
  std::unique_ptr<FakeBedrockProcess> fake;
  std::unique_ptr<GatewayProcess> gateway;
  std::string baseUrl;
  std::shared_ptr<CompoundingIntentTool> modeTool = std::make_shared<CompoundingIntentTool>();
  std::shared_ptr<CompoundingCalcTool> calcTool = std::make_shared<CompoundingCalcTool>();
  std::ostringstream console;
};

// Plays a full turn over both processes, then inspects the last request the fake received to see
// what the model was shown.
TEST_F(LMCalculatorAgentEndToEndTest, AnswersWithTheEnginesFigures) {
  std::vector<std::string> replies =
      calculatorConversation("In 10 years 1,000 at 5% grows to about 1,628.89.", 1628.894626777442);
  // A model may wrap its object in words; the session looks past them.
  replies[1] = "Now the calculation: " + replies[1];
  start(json::array(replies.begin(), replies.end()));

  const CalculatorAgentResponse response = ask(kCalculatorQuestion);
  EXPECT_EQ(response.assistantMessage, "In 10 years 1,000 at 5% grows to about 1,628.89.");
  // 1,000 at 5% over 10 years is 1000 * 1.05^10 = 1628.8946. That is 0.0046 away from 1628.89,
  // just inside the tolerance, so the full figure and the one rounded to cents both pass.
  EXPECT_NEAR(response.result.futureValue, 1628.89, 0.005);
  EXPECT_EQ(response.result.principal, 1000);
  // The result holds the rate as a fraction, 0.05, whereas the mode tool takes it as the number 5.
  EXPECT_DOUBLE_EQ(response.result.annualInterestRate, 0.05);
  EXPECT_EQ(console.str(), "");
  // Three model calls make up the turn: mode, calculation and answer. A higher count would mean
  // that the reply wrapped in words was refused and asked for again.
  EXPECT_EQ(fake->counter("@model-script"), 3);

  // What the model was shown last: the question and the engine's own figures,
  // as one user message under one system text.
  const json::value last = json::parse(json::parse(fake->lastRequest()).at("body").as_string());
  ASSERT_EQ(last.at("messages").as_array().size(), 1u);
  const std::string user(last.at("messages").at(0).at("content").at(0).at("text").as_string());
  EXPECT_THAT(user, HasSubstr(std::string("User: ") + kCalculatorQuestion));
  // The scripted answer already contains the figure, so the answer alone would not prove a
  // calculation. This text comes from the tool's own output and shows that the engine ran and that
  // its result went back to the model.
  EXPECT_THAT(
      user,
      HasSubstr(
          "The tool \"Compounding calculator\" returned: {\"futureValue\":1628.894626777442,"));
  const std::string system(last.at("system").at(0).at("text").as_string());
  EXPECT_THAT(system, HasSubstr(modeTool->sessionPrompt()));
}

// Runs the command-line program as a process of its own against the gateway. The script holds a
// single reply that answers at once, so no tool is called. GatewayProcess serves here as a general
// process runner.
TEST_F(LMCalculatorAgentEndToEndTest, HalvexAskPrintsTheAnswerAsOneJsonObject) {
  const json::object result = calculatorResult(1628.89);
  start(json::array{json::serialize(json::object{
      {"answer", json::object{{"assistantMessage", "About 1,628.89."}, {"result", result}}}})});
  std::map<std::string, std::string> environment{{"HALVEX_LM_BASE_URL", baseUrl}};
  environment.merge(velkora::testing::inheritedEnvironment("ASAN_"));
  environment.merge(velkora::testing::inheritedEnvironment("UBSAN_"));
  GatewayProcess ask(HALVEX_ASK_PATH, {kCalculatorQuestion}, environment);
  EXPECT_EQ(ask.wait(), 0) << ask.standardError();
  // Compares parsed values, so spacing and the order of members in the printed object do not
  // matter.
  EXPECT_EQ(json::parse(ask.standardOutput()),
            (json::object{{"assistantMessage", "About 1,628.89."}, {"result", result}}));
  EXPECT_EQ(ask.standardError(), "");

  GatewayProcess help(HALVEX_ASK_PATH, {"--help"}, environment);
  EXPECT_EQ(help.wait(), 0);
  EXPECT_THAT(help.standardOutput(), HasSubstr("HALVEX_LM_BASE_URL"));
  // Without a question the program ends with status 2, unlike a failed turn, which still ends with
  // 0.
  GatewayProcess nothing(HALVEX_ASK_PATH, {}, environment);
  EXPECT_EQ(nothing.wait(), 2);
}

// Needs neither the gateway nor the fake, so start() is not called. Each row points the program at
// a server that fails in its own way. Standard output still carries a well-formed answer with the
// fixed reply, and the cause appears on standard error.
TEST_F(LMCalculatorAgentEndToEndTest, HalvexAskTellsWhyATurnFailedOnStandardErrorOnly) {
  using velkora::testing::FakeHttpReply;
  using velkora::testing::FakeHttpRequest;
  using velkora::testing::FakeHttpServer;
  // Obtained by opening a server, noting its URL and letting it go out of scope. The address is
  // thus well formed, but nothing listens there when the program connects.
  std::string unreachable;
  {
    FakeHttpServer closed([](const FakeHttpRequest&) { return FakeHttpReply{}; });
    unreachable = closed.url("/v1");
  }
  // Makes a handler that gives the same reply to every request. Status and body are captured by
  // copy because the handler outlives the call that creates it.
  auto replying = [](int status, std::string body) {
    return [status, body](const FakeHttpRequest&) {
      FakeHttpReply reply;
      reply.status = status;
      reply.body = body;
      return reply;
    };
  };
  FakeHttpServer refusing(replying(401, R"({"error":{"message":"Invalid API key"}})"));
  // A success status with a page that is not a chat completion: the status alone must not pass for
  // an answer, and the reason quotes the body.
  FakeHttpServer notJson(replying(200, "<html>Welcome to the router</html>"));
  struct Row {
    std::string baseUrl;
    std::string reason;
  };
  for (const Row& row : std::vector<Row>{
           {unreachable, "Cannot reach " + unreachable},
           {refusing.url("/v1"), "HTTP 401: Invalid API key"},
           {notJson.url("/v1"), "holds no message text: <html>Welcome to the router</html>"},
       }) {
    SCOPED_TRACE(row.baseUrl);
    std::map<std::string, std::string> environment{{"HALVEX_LM_BASE_URL", row.baseUrl}};
    environment.merge(velkora::testing::inheritedEnvironment("ASAN_"));
    environment.merge(velkora::testing::inheritedEnvironment("UBSAN_"));
    GatewayProcess ask(HALVEX_ASK_PATH, {kCalculatorQuestion}, environment);
    // A turn that fails still counts as a completed run, so callers have to look at the message or
    // at standard error, not at the status.
    EXPECT_EQ(ask.wait(), 0) << ask.standardError();
    const json::value answer = json::parse(ask.standardOutput());
    EXPECT_EQ(answer.at("assistantMessage"), "failed to generate a response. Please try it again");
    EXPECT_THAT(ask.standardError(), HasSubstr(row.reason));
  }
}

// Throttling that never lets up has to end in the fixed reply and a zero result, without a console
// line, and the gateway must survive it.
TEST_F(LMCalculatorAgentEndToEndTest, AThrottledUpstreamGivesTheFixedFailureReply) {
  start(json::array{"@throttle-always"});
  const CalculatorAgentResponse response = ask(kCalculatorQuestion);
  EXPECT_EQ(response.assistantMessage, "failed to generate a response. Please try it again");
  EXPECT_EQ(response.result, LMCalculatorAgent::zeroResult());
  EXPECT_EQ(console.str(), "");
  EXPECT_TRUE(gateway->running());
}

}  // namespace
}  // namespace halvex

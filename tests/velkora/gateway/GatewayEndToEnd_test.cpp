// velkora-gateway as users meet it: the built program, started with its own settings
// folder and AWS files, answering over HTTP through the fake Bedrock Runtime.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/GatewayProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpClient.h"

namespace velkora {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using testing::FakeBedrockProcess;
using testing::GatewayProcess;
using ::testing::HasSubstr;
using testing::HttpReply;
using ::testing::Not;
using testing::TestHttpClient;

constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kModel = "anthropic.claude-3-haiku-20240307-v1:0";
// The suite's fake accepts these values, and the tests write the same ones to the credentials file
// or the secret store. Both sides have to change together, or the fake refuses the requests.
constexpr const char* kAccessKeyId = "AKIAGATEWAYENDTOEND1";
constexpr const char* kSecretAccessKey = "gwE2eSecret/AccessKey+0123456789abcdefghij";
constexpr const char* kApiKey = "gw-e2e-bedrock-api-key-9f8e7d6c5b4a";

// Port 0 lets tests run without agreeing on a port; start() learns the real one from the gateway.
// The profile name has to match the sections that the fixture writes to the AWS files.
const std::string kProfileSettings =
    R"({"WebServerModule":{"port":0},"AWSBedrockModule":{"authMethod":"Profile",)"
    R"("profileName":"test","region":"us-east-1"}})";

// A file that cannot be opened gives an empty string rather than an error. The callers that read a
// process's thread names or a helper's pid file rely on this.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's whole content and creates its parent folders first. The temporary stream
// closes at the end of its statement, so the text is written before the mode becomes 0600.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0600);
}

// Builds an OpenAI chat request. An empty system text leaves the system message out, and the
// stream key is present only when true, so a whole request is sent without the key.
std::string chatBody(const std::string& user, bool stream, const std::string& system = "",
                     const std::string& model = kModel) {
  json::array messages;
  if (!system.empty()) messages.push_back(json::object{{"role", "system"}, {"content", system}});
  messages.push_back(json::object{{"role", "user"}, {"content", user}});
  json::object body{{"model", model}, {"messages", messages}};
  if (stream) body["stream"] = true;
  return json::serialize(body);
}

// at() throws when the reply has another shape, such as an error object, so a test that did not
// check the status first still fails here.
std::string answerText(const HttpReply& reply) {
  return std::string(
      json::parse(reply.body).at("choices").at(0).at("message").at("content").as_string());
}

// Splits a server-sent event body into its payloads, insisting that it is nothing but "data: "
// events ended by a blank line. For "data: {}\n\ndata: [DONE]\n\n" the first event ends at 8 and
// gives "{}", the scan moves to 10, the second ends at 22 and gives "[DONE]", and at becomes 24,
// the body's size.
std::vector<std::string> eventPayloads(const std::string& body) {
  std::vector<std::string> payloads;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.compare(at, 6, "data: ") != 0) {
      // A fatal assertion needs a function returning void, so this records the failure and returns
      // the payloads read so far.
      ADD_FAILURE() << "not an event at byte " << at << ":\n" << body;
      break;
    }
    const auto end = body.find("\n\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated event at byte " << at << ":\n" << body;
      break;
    }
    // The payload starts after the six characters of "data: ", and the two newlines at end are
    // stepped over below.
    payloads.push_back(body.substr(at + 6, end - at - 6));
    at = end + 2;
  }
  return payloads;
}

// Works for chunk events only: the final "[DONE]" is not JSON and an error event has no choices,
// so either would throw.
json::value delta(const std::string& payload) {
  return json::parse(payload).at("choices").at(0).at("delta");
}

// One fake Bedrock process serves the whole suite, while each test has its own folder and starts
// its own gateway. Tests that read the fake's counters therefore use prompts of their own, since
// the counts are not reset between tests.
class GatewayEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FakeBedrockProcess::Options options;
    options.region = "us-east-1";
    options.apiKey = kApiKey;
    // The third member is the session token; without one the fake expects plain long-lived keys.
    options.credentials.push_back({kAccessKeyId, kSecretAccessKey, std::nullopt});
    fake = new FakeBedrockProcess(options);
  }
  static void TearDownTestSuite() {
    delete fake;
    fake = nullptr;
  }

  // Writes the AWS files before a gateway can start. The same profile is headed "[profile test]"
  // in the config file but "[test]" in the credentials file, as the AWS formats require. A test
  // that needs other credentials overwrites these files before starting.
  GatewayEndToEndTest() {
    writeFile(folder.path() / "aws" / "config", "[profile test]\nregion = us-east-1\n");
    writeFile(folder.path() / "aws" / "credentials",
              std::string("[test]\naws_access_key_id = ") + kAccessKeyId +
                  "\naws_secret_access_key = " + kSecretAccessKey + "\n");
  }

  // Every run ends cleanly on SIGTERM (the sanitizer build also fails it on a leak), and
  // no secret shows in what the gateway wrote or in its settings.
  void TearDown() override {
    // A test that was skipped or failed before starting a gateway has nothing to stop or search.
    if (!gateway) return;
    // Tests that already waited for the exit have checked its status themselves, and some expect a
    // status other than 0.
    if (gateway->running()) {
      gateway->signal(SIGTERM);
      EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
    }
    // This looks at the process held last. Where a test starts several, the earlier ones were
    // replaced and their output is no longer here.
    for (const std::string secret : {kSecretAccessKey, kApiKey}) {
      EXPECT_THAT(gateway->standardOutput(), Not(HasSubstr(secret)));
      EXPECT_THAT(gateway->standardError(), Not(HasSubstr(secret)));
      EXPECT_THAT(readFile(settingsFile()), Not(HasSubstr(secret)));
    }
  }

  std::filesystem::path configHome() const { return folder.path() / "config"; }
  std::filesystem::path settingsFile() const { return configHome() / "velkora" / "defaults.json"; }

  // Builds the child's environment from nothing but the sanitizer options and the values set
  // below. HOME, the settings folder and both AWS files point into the temporary folder, so the
  // settings and credentials of the user running the tests stay out of play, and the endpoint
  // variable sends Bedrock calls to the fake.
  std::map<std::string, std::string> environment() const {
    auto environment = testing::inheritedEnvironment("ASAN_");
    environment.merge(testing::inheritedEnvironment("UBSAN_"));
    environment.merge(testing::inheritedEnvironment("LSAN_"));
    environment["PATH"] = "/usr/bin:/bin";
    environment["HOME"] = (folder.path() / "home").string();
    environment["XDG_CONFIG_HOME"] = configHome().string();
    environment["AWS_CONFIG_FILE"] = (folder.path() / "aws" / "config").string();
    environment["AWS_SHARED_CREDENTIALS_FILE"] = (folder.path() / "aws" / "credentials").string();
    environment["AWS_ENDPOINT_URL_BEDROCK_RUNTIME"] = fake->endpoint();
    return environment;
  }

  // Starts the gateway over `settings`, with `extra` in its environment and, when given,
  // through `wrapper` (a program and its arguments, the gateway's path appended), and
  // waits until it serves.
  void start(const std::string& settings = kProfileSettings,
             const std::map<std::string, std::string>& extra = {},
             std::vector<std::string> wrapper = {}) {
    // The settings have to be on disk before the process is created, because it reads them as it
    // starts.
    writeFile(settingsFile(), settings);
    auto variables = environment();
    // Applied last, so a test can override a default, for example to point the endpoint at a fake
    // of its own.
    for (const auto& [name, value] : extra) variables[name] = value;
    std::string program = VELKORA_GATEWAY_PATH;
    if (!wrapper.empty()) {
      // With {"/usr/bin/prlimit", "--nofile=1024:4096", "--"} the program becomes prlimit, and its
      // arguments become "--nofile=1024:4096", "--" and the gateway's path.
      program = wrapper.front();
      wrapper.erase(wrapper.begin());
      wrapper.push_back(VELKORA_GATEWAY_PATH);
    }
    // The new process is created before the old object is released, so a test that starts again,
    // above all on the same port, must first have waited for the earlier gateway to end.
    gateway = std::make_unique<GatewayProcess>(program, wrapper, variables);
    port = gateway->awaitPort();
  }

  // The gateway's resident memory in KiB.
  long residentKiB() const {
    // The line reads like "VmRSS:   12345 kB". Dropping the six characters of the label leaves
    // blanks, which stol skips, and the number, where it stops before the unit. The result is -1
    // when there is no such line.
    std::ifstream status("/proc/" + std::to_string(gateway->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  // Opens a new connection on each call. A test that wants to show that a connection is kept has
  // to hold on to one client.
  TestHttpClient client() const { return TestHttpClient(port); }

  // Created by the suite's set-up and deleted by its tear-down, so it outlives each test's
  // gateway.
  static FakeBedrockProcess* fake;
  halvex::testing::TempDir folder;
  std::unique_ptr<GatewayProcess> gateway;
  unsigned short port = 0;
};

FakeBedrockProcess* GatewayEndToEndTest::fake = nullptr;

TEST_F(GatewayEndToEndTest, AnswersWholeAndStreamedThroughBedrock) {
  start();
  auto connection = client();

  HttpReply whole = connection.post(kChat, chatBody("hello world", false));
  ASSERT_EQ(whole.status, 200u) << whole.body;
  EXPECT_EQ(answerText(whole), "Echo: hello world");
  EXPECT_EQ(json::parse(whole.body).at("model"), kModel);

  HttpReply streamed = connection.post(kChat, chatBody("hello world", true));
  ASSERT_EQ(streamed.status, 200u);
  EXPECT_EQ(streamed.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(streamed.header("Cache-Control"), "no-cache");
  EXPECT_EQ(streamed.header("Connection"), "keep-alive");
  auto payloads = eventPayloads(streamed.body);
  // The six are the role, the three pieces "Echo: ", "hello " and "world", the finish reason and
  // "[DONE]".
  ASSERT_EQ(payloads.size(), 6u) << streamed.body;
  // One HTTP chunk per event shows that events were sent on as they came, not gathered into larger
  // writes.
  EXPECT_EQ(streamed.chunks.size(), 6u);
  EXPECT_EQ(delta(payloads[0]), (json::object{{"role", "assistant"}}));
  EXPECT_EQ(delta(payloads[1]), (json::object{{"content", "Echo: "}}));
  EXPECT_EQ(delta(payloads[2]), (json::object{{"content", "hello "}}));
  EXPECT_EQ(delta(payloads[3]), (json::object{{"content", "world"}}));
  EXPECT_EQ(json::parse(payloads[4]).at("choices").at(0).at("finish_reason"), "stop");
  EXPECT_EQ(payloads[5], "[DONE]");
  // Stops at index 4 because the sixth payload, "[DONE]", cannot be parsed. The others have to
  // carry the id of the first.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(json::parse(payloads[i]).at("id"), json::parse(payloads[0]).at("id"));
    EXPECT_EQ(json::parse(payloads[i]).at("model"), kModel);
  }

  HttpReply models = connection.get("/v1/models");
  ASSERT_EQ(models.status, 200u);
  // The list has a fixed length, so a change to the models offered needs a change here too.
  EXPECT_EQ(json::parse(models.body).at("data").as_array().size(), 14u);
}

// HEAD as a keep-alive client (libcurl) sends it: each answer ends at its head, so the
// next request goes over the same connection.
TEST_F(GatewayEndToEndTest, HeadIsAnsweredLikeGetWithoutABodyOnAKeptConnection) {
  start();
  // The deleter frees the handle even when a fatal assertion leaves the test early.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   &curl_easy_cleanup);
  ASSERT_NE(handle, nullptr);
  CURL* const curl = handle.get();
  std::string body;
  // Bypasses any proxy named in the environment, which would otherwise stand between curl and the
  // local gateway and spoil the connection counts.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
      });
  struct Case {
    std::string path;
    bool head;
    long status;
  };
  // HEAD requests alternate with GETs: if a HEAD answer carried a stray body, its bytes would be
  // taken for the start of the next answer. The 405 and 404 rows check that error answers keep to
  // this as well.
  const Case cases[] = {
      {"/v1/models", false, 200},          {"/v1/models", true, 200},  {"/v1/models", false, 200},
      {"/v1/chat/completions", true, 405}, {"/v1/models", false, 200}, {"/v1/nothing", true, 404},
      {"/v1/models", false, 200},
  };
  // Set by the first GET, which therefore has to come before the first HEAD on the same path.
  curl_off_t modelsLength = -1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.head ? "HEAD " : "GET ") + c.path);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + c.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The options persist on the handle between transfers, so each round sets its method; asking
    // for GET also switches the no-body option off again.
    if (c.head)
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    body.clear();
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0, connects = -1;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Counts the new connections made for the latest transfer only: 1 for the first request and 0
    // as long as the connection is reused.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(connects, i == 0 ? 1 : 0) << "the connection was not kept";
    // Lengths are compared for the models path alone, since the error paths are never fetched with
    // GET here.
    if (c.path != "/v1/models") continue;
    if (c.head) {
      EXPECT_EQ(body, "");
      EXPECT_EQ(length, modelsLength);
    } else {
      EXPECT_EQ(length, static_cast<curl_off_t>(body.size()));
      modelsLength = length;
    }
  }
}

TEST_F(GatewayEndToEndTest, SendsThePromptsBedrockExpects) {
  start();
  auto connection = client();
  // "@request" makes the fake answer with the request body it received.
  const json::value withSystem =
      json::parse(answerText(connection.post(kChat, chatBody("@request", false, "Be brief"))));
  // Bedrock takes the system text as a separate list of text blocks, so it must not remain among
  // the messages, which the next check confirms.
  EXPECT_EQ(withSystem.at("system"), (json::array{json::object{{"text", "Be brief"}}}));
  EXPECT_EQ(withSystem.at("messages"),
            (json::array{json::object{
                {"role", "user"}, {"content", json::array{json::object{{"text", "@request"}}}}}}));

  const json::value withoutSystem =
      json::parse(answerText(connection.post(kChat, chatBody("@request", false))));
  // Without a system message the key has to be absent, not present with an empty list.
  EXPECT_FALSE(withoutSystem.as_object().contains("system")) << withoutSystem;

  // "@model" answers with the model id the request was sent for.
  EXPECT_EQ(answerText(connection.post(kChat, chatBody("@model", false))), kModel);
}

TEST_F(GatewayEndToEndTest, WritesLogEntriesToStandardErrorOneLineEach) {
  start();
  auto connection = client();
  ASSERT_EQ(connection.post(kChat, chatBody("first line", false)).status, 200u);
  ASSERT_EQ(connection.post(kChat, chatBody("second", true)).status, 200u);
  // The streamed entry is awaited before the stop, so that the counts below describe turns that
  // finished on their own.
  gateway->awaitStderrLine("OpenAIProtocol: Echo: second");
  gateway->signal(SIGTERM);
  ASSERT_EQ(gateway->wait(), 0);

  const std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (info|warning|error|debug) ([^:]+): (.*))");
  std::vector<std::string> sourcesAndMessages;
  for (const auto& text : gateway->stderrLines()) {
    std::smatch parts;
    // Standard error may hold lines that are not log entries; those are passed over.
    if (!std::regex_match(text, parts, line)) continue;
    // The time is dropped so that entries can be compared as fixed strings.
    sourcesAndMessages.push_back(parts[2].str() + " " + parts[3].str() + ": " + parts[4].str());
  }
  const std::string started =
      "info WebServer: WebServer started: 127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(sourcesAndMessages,
              ::testing::IsSupersetOf({std::string("info App: All modules loaded"), started}));
  // The streamed entry is written once, complete; never as its empty beginning.
  EXPECT_THAT(sourcesAndMessages,
              ::testing::Contains("info OpenAIProtocol: Echo: first line").Times(1));
  EXPECT_THAT(sourcesAndMessages,
              ::testing::Contains("info OpenAIProtocol: Echo: second").Times(1));
  EXPECT_THAT(sourcesAndMessages, ::testing::Contains("info OpenAIProtocol: ").Times(0));
  // This needs the gateway to have exited, or a later entry could still follow.
  EXPECT_EQ(sourcesAndMessages.back(), "info WebServer: WebServer stopped");
  // Loaded, then composed and started.
  auto loaded = std::find(sourcesAndMessages.begin(), sourcesAndMessages.end(),
                          "info App: All modules loaded");
  auto serving = std::find(sourcesAndMessages.begin(), sourcesAndMessages.end(), started);
  // Both are positions in one vector, so less-than means logged earlier.
  EXPECT_LT(loaded, serving);
}

TEST_F(GatewayEndToEndTest, UpstreamFailureMidStreamEndsWithAnErrorEventThenDone) {
  struct Case {
    const char* prompt;
    // An empty part matches any message; such a row asks only that some message is given, which
    // the emptiness check below enforces.
    std::string messagePart;
  };
  start();
  auto connection = client();
  // The first two prompts make the service report an error inside the stream. For the other three,
  // where the stream breaks or its frames are damaged, no particular wording is required.
  for (const auto& c :
       {Case{"@stream-exception", "Model stream error"}, Case{"@error-frame", "Stream failed"},
        Case{"@break", ""}, Case{"@bad-crc", ""}, Case{"@truncated-frame", ""}}) {
    SCOPED_TRACE(c.prompt);
    HttpReply reply = connection.post(kChat, chatBody(c.prompt, true));
    // The status is 200 because the head went out before the failure, so the error can only be
    // told inside the stream.
    ASSERT_EQ(reply.status, 200u);
    auto payloads = eventPayloads(reply.body);
    // Four is the least possible: role, one piece of text, the error and "[DONE]". With exactly
    // four, the error read below is at index 2.
    ASSERT_GE(payloads.size(), 4u) << reply.body;
    EXPECT_EQ(delta(payloads[0]), (json::object{{"role", "assistant"}}));
    EXPECT_TRUE(delta(payloads[1]).as_object().contains("content"));
    const json::value error = json::parse(payloads[payloads.size() - 2]);
    ASSERT_TRUE(error.as_object().contains("error")) << reply.body;
    const std::string message(error.at("error").at("message").as_string());
    EXPECT_FALSE(message.empty());
    EXPECT_THAT(message, HasSubstr(c.messagePart));
    EXPECT_FALSE(error.at("error").at("type").as_string().empty());
    EXPECT_EQ(payloads.back(), "[DONE]");
    for (const auto& payload : payloads)
      EXPECT_THAT(payload, Not(HasSubstr("finish_reason"))) << "a failed answer is not complete";
  }
  // The same connection is used again, so a failed stream must still have ended its HTTP body
  // properly.
  EXPECT_EQ(answerText(connection.post(kChat, chatBody("still here", false))), "Echo: still here");
}

TEST_F(GatewayEndToEndTest, FailuresGetOpenAIErrorsWithFittingStatuses) {
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string messagePart;
  };
  // Whole and streamed requests share statuses on purpose: until the first event is sent, a stream
  // can still answer with a real error status. An empty message part leaves the wording open, as
  // for the two malformed bodies.
  const std::vector<Case> cases = {
      {"unknown model", chatBody("hi", false, "", "gpt-4o"), 404, "Unknown model ID"},
      {"Bedrock refuses the input", chatBody("@validation", false), 400,
       "The provided model identifier is invalid."},
      {"no access to the model", chatBody("@access-denied", false), 403,
       "You don't have access to the model"},
      {"the model failed", chatBody("@stream-exception", false), 502, ""},
      // A stream that fails before it begins answers as a whole request does.
      {"streamed, unknown model", chatBody("hi", true, "", "gpt-4o"), 404, "Unknown model ID"},
      {"streamed, Bedrock refuses the input", chatBody("@validation", true), 400,
       "The provided model identifier is invalid."},
      {"streamed, no access to the model", chatBody("@access-denied", true), 403,
       "You don't have access to the model"},
      {"a body that is not JSON", "{\"model\":", 400, ""},
      {"a request without messages", R"({"model":"m"})", 400, ""},
  };
  start();
  auto connection = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = connection.post(kChat, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Each failure must have a JSON body with an error object, even when the request itself could
    // not be parsed; otherwise this throws.
    const json::value error = json::parse(reply.body);
    EXPECT_THAT(std::string(error.at("error").at("message").as_string()), HasSubstr(c.messagePart));
    // The next request on the same connection is served.
    EXPECT_EQ(connection.get("/v1/models").status, 200u);
  }
}

TEST_F(GatewayEndToEndTest, HundredConcurrentStreamsArriveByteExact) {
  constexpr std::size_t kStreams = 100;
  constexpr std::size_t kPieces = 30;
  start();
  std::vector<std::unique_ptr<TestHttpClient>> clients;
  // The requests are sent in one loop and read in another. Reading inside this loop would finish
  // each stream before the next began, and nothing would run at once.
  for (std::size_t i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<TestHttpClient>(port));
    clients.back()->send(boost::beast::http::verb::post, kChat,
                         chatBody("@pieces " + std::to_string(kPieces), true));
  }
  std::string whole;
  // Rebuilds what the fake sends: "tok0 tok1 " and so on up to "tok29 ", with a blank after the
  // last piece too.
  for (std::size_t p = 0; p < kPieces; ++p) whole += "tok" + std::to_string(p) + " ";

  std::set<std::string> ids;
  for (std::size_t i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    HttpReply reply = clients[i]->read();
    ASSERT_EQ(reply.status, 200u);
    auto payloads = eventPayloads(reply.body);
    // 30 pieces plus the role, the finish reason and "[DONE]" make 33. The same number of chunks
    // shows that events were not merged even under load.
    ASSERT_EQ(payloads.size(), kPieces + 3) << reply.body;
    ASSERT_EQ(reply.chunks.size(), kPieces + 3);
    const json::value first = json::parse(payloads[0]);
    ids.insert(std::string(first.at("id").as_string()));
    std::string text;
    for (std::size_t p = 1; p <= kPieces; ++p) {
      const json::value event = json::parse(payloads[p]);
      // Writing the parsed event again has to give the same bytes. Blanks between tokens would
      // make the two differ.
      EXPECT_EQ(json::serialize(event), payloads[p]) << "compact JSON";
      EXPECT_EQ(event.at("id"), first.at("id"));
      EXPECT_EQ(event.at("created"), first.at("created"));
      text += event.at("choices").at(0).at("delta").at("content").as_string();
    }
    // A piece that was lost, repeated, out of order or taken from another stream would change this
    // text.
    EXPECT_EQ(text, whole);
    EXPECT_EQ(json::parse(payloads[kPieces + 1]).at("choices").at(0).at("finish_reason"), "stop");
    EXPECT_EQ(payloads[kPieces + 2], "[DONE]");
  }
  // A set drops duplicates, so its size equals the number of streams only if no two shared an id.
  EXPECT_EQ(ids.size(), kStreams);
  // The answers are alike, so the log must hold as many such lines as there were streams.
  gateway->awaitStderrLines("OpenAIProtocol: " + whole, kStreams);
}

TEST_F(GatewayEndToEndTest, ClientLeavingMidStreamLeavesTheGatewayServing) {
  start();
  {
    auto leaving = client();
    leaving.send(boost::beast::http::verb::post, kChat, chatBody("@slow 40 5", true));
    ASSERT_EQ(leaving.readHead().status, 200u);
    // Reading two chunks makes sure the stream is under way before the client goes; leaving sooner
    // would test a different case.
    ASSERT_TRUE(leaving.readChunk());
    ASSERT_TRUE(leaving.readChunk());
    leaving.close();
  }
  // A new connection, as the earlier one was closed from this side.
  auto connection = client();
  EXPECT_EQ(connection.get("/v1/models").status, 200u);
  EXPECT_EQ(answerText(connection.post(kChat, chatBody("after", false))), "Echo: after");
  // The turn went on without its client, and its entry was written whole.
  std::string whole;
  // The prompt asked for 40 pieces, so the entry has to reach "tok39 " though only the start of
  // the answer was read.
  for (int p = 0; p < 40; ++p) whole += "tok" + std::to_string(p) + " ";
  gateway->awaitStderrLine("OpenAIProtocol: " + whole);
}

TEST_F(GatewayEndToEndTest, SignalsStopTheGatewayWithStatusZero) {
  // The gateway is started anew for each signal; the wait inside the loop ends the first before
  // the second takes its place.
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    start();
    EXPECT_EQ(client().get("/v1/models").status, 200u);
    // The Bedrock connection it leaves pooled does not hold the exit up until the
    // event-loop threads' 2 s join grace.
    EXPECT_EQ(answerText(client().post(kChat, chatBody("before the stop", false))),
              "Echo: before the stop");
    // Taken just before the signal, so the measured time covers the whole stop and nothing of the
    // start-up or the turn.
    const auto stopping = std::chrono::steady_clock::now();
    gateway->signal(number);
    EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_THAT(gateway->standardError(), HasSubstr("WebServer stopped"));
    // The turn's console line is written by the end, however soon the stop came.
    EXPECT_THAT(gateway->standardOutput(), HasSubstr("Assistant: Echo: before the stop\n"));
    // The client connects in its constructor, which is why creating one is enough to show that the
    // port is closed.
    EXPECT_THROW(TestHttpClient{port}, std::exception) << "nothing listens any more";
  }
}

TEST_F(GatewayEndToEndTest, AStreamUnderWayAtShutdownIsStillEchoedOnce) {
  start();
  auto streaming = client();
  streaming.send(boost::beast::http::verb::post, kChat, chatBody("@slow 100 10", true));
  ASSERT_EQ(streaming.readHead().status, 200u);
  ASSERT_TRUE(streaming.readChunk());  // role
  ASSERT_TRUE(streaming.readChunk());  // "tok0 "
  gateway->signal(SIGTERM);
  EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
  // Counts the entries by hand because their full text is not known: how many pieces arrived
  // before the stop depends on timing. Only the beginning, "tok0 ", is certain, since the client
  // had already read it.
  std::size_t echoed = 0;
  for (const auto& line : gateway->stderrLines()) {
    if (line.find("OpenAIProtocol: ") == std::string::npos) continue;
    ++echoed;
    EXPECT_THAT(line, HasSubstr("OpenAIProtocol: tok0 "));
  }
  EXPECT_EQ(echoed, 1u);
}

TEST_F(GatewayEndToEndTest, BedrockApiKeyFromTheSecretStoreIsUsed) {
  // No desktop keyring in this environment: the key lives in the 0600 file beside the settings.
  writeFile(configHome() / "velkora" / "secrets.json",
            std::string(R"({"AWSBedrockAPIKey":")") + kApiKey + "\"}");
  // The region is not the one the fake was set up with, and the request has to succeed all the
  // same with the key.
  start(R"({"WebServerModule":{"port":0},"AWSBedrockModule":{"authMethod":"API Key",)"
        R"("profileName":"","region":"eu-west-3"}})");
  auto connection = client();
  HttpReply reply = connection.post(kChat, chatBody("with a key", false));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(answerText(reply), "Echo: with a key");
  // Working profile credentials are also present in the AWS files, so a good answer alone would
  // not show which were used. The bearer scheme does.
  EXPECT_THAT(fake->lastRequest(), HasSubstr("Bearer"));
}

TEST_F(GatewayEndToEndTest, AStartOnAPortInUseEndsWithAFailureStatus) {
  boost::asio::io_context io;
  // The acceptor binds and listens in its constructor and stays open to the end of the test, so
  // the gateway cannot get the port it is told to use.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  writeFile(settingsFile(), R"({"WebServerModule":{"port":)" +
                                std::to_string(taken.local_endpoint().port()) +
                                R"(},"AWSBedrockModule":{"authMethod":"Profile",)"
                                R"("profileName":"test","region":"us-east-1"}})");
  // start() is not used because it waits for a serving port, and this run never has one.
  gateway = std::make_unique<GatewayProcess>(VELKORA_GATEWAY_PATH, std::vector<std::string>{},
                                             environment());
  EXPECT_NE(gateway->wait(), 0);
  // Shows that the run got past loading its modules and failed only afterwards, when it came to
  // listen.
  EXPECT_THAT(gateway->standardError(), HasSubstr("All modules loaded"));
  EXPECT_THAT(gateway->standardOutput(), Not(HasSubstr("Error: ")))
      << "a failed start is no composition failure";
}

// Standard output, then standard error, is a pipe whose reader has gone, as
// `velkora-gateway | head -c1` leaves it once head has ended. (The wrapper restores
// SIGPIPE's default, which Python sets aside and exec would hand on.)
TEST_F(GatewayEndToEndTest, AClosedStandardOutputOrErrorNeverStopsServing) {
  // Under "python3 -c" the arguments begin at sys.argv[1], here the descriptor number, followed by
  // the gateway's path. The write end of a pipe without a reader is put in that descriptor's
  // place. execv then replaces Python within the same process, so pid, signals and exit status are
  // the gateway's own.
  constexpr const char* kClosedPipe =
      "import os, signal, sys\n"
      "r, w = os.pipe(); os.close(r); os.dup2(w, int(sys.argv[1])); os.close(w)\n"
      "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
      "os.execv(sys.argv[2], sys.argv[2:])\n";
  // Pairs the descriptor that is broken with the notice expected on the other one.
  struct Case {
    int descriptor;
    const char* notice;
  };
  for (const Case& closed :
       {Case{1, "Console lines cannot be written to standard output (Broken pipe)"},
        Case{2, "The log cannot be written to standard error (Broken pipe)"}}) {
    SCOPED_TRACE(closed.descriptor);
    // The port is chosen here: with standard error closed, the gateway cannot tell it.
    unsigned short chosen = 0;
    {
      // Binding to port 0 finds a free port. The probe closes at the end of this block, before the
      // gateway starts, or the gateway would find the port taken.
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      chosen = probe.local_endpoint().port();
    }
    writeFile(settingsFile(), R"({"WebServerModule":{"port":)" + std::to_string(chosen) +
                                  R"(},"AWSBedrockModule":{"authMethod":"Profile",)"
                                  R"("profileName":"test","region":"us-east-1"}})");
    gateway = std::make_unique<GatewayProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{"-c", kClosedPipe, std::to_string(closed.descriptor),
                                 VELKORA_GATEWAY_PATH},
        environment());
    std::unique_ptr<TestHttpClient> connection;
    // With no port announcement to wait for, connecting is retried up to 200 times, 50 ms apart,
    // about 10 s in all. The loop ends early if the process has died.
    for (int attempt = 0; !connection && attempt < 200 && gateway->running(); ++attempt) {
      try {
        connection = std::make_unique<TestHttpClient>(chosen);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ASSERT_TRUE(connection) << gateway->standardError();
    // Eight answers in four rounds make the gateway write again and again to the broken
    // descriptor, so one survived failure is not mistaken for lasting service.
    for (int i = 0; i < 4; ++i) {
      HttpReply whole = connection->post(kChat, chatBody("whole " + std::to_string(i), false));
      ASSERT_EQ(whole.status, 200u) << whole.body;
      HttpReply streamed = connection->post(kChat, chatBody("streamed", true));
      ASSERT_EQ(streamed.status, 200u) << streamed.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a batch of its own
    }
    ASSERT_TRUE(gateway->running());
    // A new connection is tried as well, in case only the open one still worked.
    ASSERT_EQ(TestHttpClient(chosen).get("/v1/models").status, 200u);
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
    // The notice can only be read from the descriptor that still works.
    const std::string said =
        closed.descriptor == 1 ? gateway->standardError() : gateway->standardOutput();
    std::size_t times = 0;
    // Counts the occurrences by searching again one character past each find. Exactly one is
    // expected, however many writes failed.
    for (auto at = said.find(closed.notice); at != std::string::npos;
         at = said.find(closed.notice, at + 1))
      ++times;
    EXPECT_EQ(times, 1u) << said;
  }
}

// The service quotes a refused signature's canonical request, session token and all;
// no part of that value may leave the gateway.
TEST_F(GatewayEndToEndTest, ARefusedSignatureShowsNoSessionTokenAnywhere) {
  const std::string token = "IQoJb3JpZ2luX2VjEGATEWAYsessionTOKEN/0123456789+abc==";
  FakeBedrockProcess::Options options;
  options.region = "us-east-1";
  // The key id is known to this fake but the secret differs, so the signature the gateway computes
  // cannot match and the request is refused.
  options.credentials.push_back({kAccessKeyId, "another-secret-the-gateway-lacks", token});
  options.extraArguments = {"--quote-canonical-request"};
  FakeBedrockProcess refusing(options);
  // Replaces the fixture's credentials with ones that include the session token. This has to
  // happen before the gateway starts and reads them.
  writeFile(folder.path() / "aws" / "credentials",
            std::string("[test]\naws_access_key_id = ") + kAccessKeyId +
                "\naws_secret_access_key = " + kSecretAccessKey + "\naws_session_token = " + token +
                "\n");
  // The extra variable overrides the suite's endpoint, so the requests go to the refusing fake.
  start(kProfileSettings, {{"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", refusing.endpoint()}});

  auto connection = client();
  for (bool stream : {false, true}) {
    HttpReply reply = connection.post(kChat, chatBody("refused", stream));
    EXPECT_EQ(reply.status, 403u) << reply.body;
    EXPECT_THAT(reply.body, HasSubstr("x-amz-security-token:[redacted]")) << reply.body;
    // Looking for the first 20 characters also catches a token that was cut short, which a search
    // for the whole value would miss.
    EXPECT_THAT(reply.body, Not(HasSubstr(token.substr(0, 20)))) << reply.body;
  }
  gateway->signal(SIGTERM);
  ASSERT_EQ(gateway->wait(), 0);
  // The redaction mark must be there: it shows that the refusal was printed and filtered, so the
  // absence checked next is not due to silence.
  EXPECT_THAT(gateway->standardOutput(), HasSubstr("[redacted]"));
  EXPECT_THAT(gateway->standardOutput(), Not(HasSubstr(token.substr(0, 20))));
  EXPECT_THAT(gateway->standardError(), Not(HasSubstr(token.substr(0, 20))));
}

// The service (or anything on the way) may echo the credential a request was sent with
// under no field name at all; its value never reaches the client, standard output or the
// log, whole or streamed, before the stream began or in its middle.
TEST_F(GatewayEndToEndTest, ACredentialEchoedInAnyShapeShowsNowhere) {
  const std::string token = "IQoJb3JpZ2luX2VjELEAKsessionTOKEN/0123456789+abc==";
  struct Mode {
    const char* name;
    std::string settings;
    std::string core;  // a part of the credential every shape keeps as it is
    std::vector<std::string> shapes;
  };
  // Each core consists of letters and digits alone, which percent, XML and JSON escaping leave
  // unchanged. The token's "/", "+" and "=" would be rewritten, so a search for the whole token
  // could miss an escaped copy.
  const Mode modes[] = {
      {"session token",
       kProfileSettings,
       "LEAKsessionTOKEN",
       {"lines", "quoted", "dict", "escaped-json", "percent", "percent-lower", "xml", "prose",
        "error-type"}},
      {"API key",
       R"({"WebServerModule":{"port":0},"AWSBedrockModule":{"authMethod":"API Key",)"
       R"("profileName":"","region":"us-east-1"}})",
       "9f8e7d6c5b4a",
       {"bearer-lines", "bearer-prose", "escaped-json", "error-type"}},
  };
  FakeBedrockProcess::Options options;
  options.region = "us-east-1";
  options.apiKey = kApiKey;
  // One fake accepts both the signed requests of the first mode and the API key of the second, so
  // it can serve both rounds.
  options.credentials.push_back({kAccessKeyId, kSecretAccessKey, token});
  FakeBedrockProcess echoing(options);
  writeFile(folder.path() / "aws" / "credentials",
            std::string("[test]\naws_access_key_id = ") + kAccessKeyId +
                "\naws_secret_access_key = " + kSecretAccessKey + "\naws_session_token = " + token +
                "\n");
  writeFile(configHome() / "velkora" / "secrets.json",
            std::string(R"({"AWSBedrockAPIKey":")") + kApiKey + "\"}");

  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    start(mode.settings, {{"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", echoing.endpoint()}});
    auto connection = client();
    for (const std::string& shape : mode.shapes) {
      // "whole" is a plain request, "streamed" a stream that fails before it begins, and
      // "mid-stream" one that fails after its first events. For the shape "xml" the prompts are
      // "@leak xml", "@leak xml" and "@leak xml frame".
      for (const char* delivery : {"whole", "streamed", "mid-stream"}) {
        SCOPED_TRACE(shape + " " + delivery);
        const bool midStream = std::string_view(delivery) == "mid-stream";
        HttpReply reply =
            connection.post(kChat, chatBody("@leak " + shape + (midStream ? " frame" : ""),
                                            std::string_view(delivery) != "whole"));
        // Mid-stream the status has already been sent as 200. In the other two cases the failure
        // can still be answered with 502.
        EXPECT_EQ(reply.status, midStream ? 200u : 502u) << reply.body;
        EXPECT_THAT(reply.body, HasSubstr("[redacted]"));
        EXPECT_THAT(reply.body, Not(HasSubstr(mode.core))) << reply.body;
      }
    }
    // The gateway must have ended before its output is searched, so that nothing is still to be
    // written, and before the next mode starts another.
    gateway->signal(SIGTERM);
    ASSERT_EQ(gateway->wait(), 0);
    // These two lines prove that the failures were reported on both outputs; without them the
    // searches below could pass on empty text.
    EXPECT_THAT(gateway->standardOutput(), HasSubstr("Error while processing streamed message:"));
    EXPECT_THAT(gateway->standardError(), HasSubstr("Request failed: "));
    for (const std::string& said : {gateway->standardOutput(), gateway->standardError()}) {
      EXPECT_THAT(said, Not(HasSubstr(mode.core))) << said;
      EXPECT_THAT(said, Not(HasSubstr(token.substr(0, 20))));
    }
  }
}

TEST_F(GatewayEndToEndTest, HelpSaysWhereTheSettingsLiveAndHowToChooseAProfile) {
  gateway = std::make_unique<GatewayProcess>(VELKORA_GATEWAY_PATH,
                                             std::vector<std::string>{"--help"}, environment());
  // The process has to end by itself, with no signal sent.
  EXPECT_EQ(gateway->wait(), 0);
  const std::string help = gateway->standardOutput();
  // The help must show the path in effect for this environment, here under the temporary settings
  // folder, not a fixed default.
  EXPECT_THAT(help, HasSubstr(settingsFile().string()));
  for (const char* word : {"\"authMethod\"", "\"profileName\"", "\"region\"", "\"port\"",
                           "AWS_CONFIG_FILE", "Profile", "API Key"})
    EXPECT_THAT(help, HasSubstr(word));
  EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "--help starts nothing";
  writeFile(settingsFile(), "{}");  // for the secret check of the tear-down
}

// The threads named "event-loop-<n>" of a running process.
std::size_t loopThreads(pid_t pid) {
  std::size_t count = 0;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    // Linux keeps at most 15 characters of a thread's name. The prefix takes 11, which leaves four
    // for the number. A thread that ended during the walk reads as an empty name and is not
    // counted.
    if (readFile(task.path() / "comm").starts_with("event-loop-")) ++count;
  }
  return count;
}

TEST_F(GatewayEndToEndTest, RunsOneLoopThreadPerCpuItMayUseUnlessTold) {
  writeFile(settingsFile(), kProfileSettings);
  // A null pointer leaves the variable unset, so the count has to come from the CPUs: two under
  // the taskset below. With "3" the variable wins, even though only two CPUs may be used.
  for (const auto& [threads, expected] :
       {std::pair<const char*, std::size_t>{nullptr, 2}, {"3", 3}}) {
    auto settings = environment();
    if (threads) settings["VELKORA_THREADS"] = threads;
    // taskset replaces itself with the gateway, so the pid whose threads are counted is the
    // gateway's.
    gateway = std::make_unique<GatewayProcess>(
        "/usr/bin/taskset", std::vector<std::string>{"-c", "0,1", VELKORA_GATEWAY_PATH}, settings);
    // Waiting for the port ensures that start-up is over before the threads are counted.
    port = gateway->awaitPort();
    EXPECT_EQ(loopThreads(gateway->pid()), expected)
        << "VELKORA_THREADS=" << (threads ? threads : "");
    EXPECT_EQ(client().get("/v1/models").status, 200);
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
  }
}

TEST_F(GatewayEndToEndTest, AnUnknownArgumentIsRefused) {
  // Good settings are in place, so the refusals below can only come from the argument or the
  // variable under test.
  writeFile(settingsFile(), kProfileSettings);
  gateway = std::make_unique<GatewayProcess>(
      VELKORA_GATEWAY_PATH, std::vector<std::string>{"--no-such-flag"}, environment());
  EXPECT_EQ(gateway->wait(), 2);
  EXPECT_THAT(gateway->standardError(), HasSubstr("--no-such-flag"));
  EXPECT_THAT(gateway->standardError(), Not(HasSubstr("All modules loaded")))
      << "refused before start-up";

  // A fresh copy of the environment, so that only this one variable is wrong.
  auto settings = environment();
  settings["VELKORA_THREADS"] = "0";
  gateway =
      std::make_unique<GatewayProcess>(VELKORA_GATEWAY_PATH, std::vector<std::string>{}, settings);
  EXPECT_EQ(gateway->wait(), 2);
  EXPECT_THAT(gateway->standardError(), HasSubstr("VELKORA_THREADS"));
  EXPECT_THAT(gateway->standardError(), Not(HasSubstr("All modules loaded")));

  for (const char* variable :
       {"VELKORA_BEDROCK_TIMEOUT_MS", "VELKORA_WRITE_TIMEOUT_MS", "VELKORA_SHUTDOWN_GRACE_MS"}) {
    // Zero, a negative number, text, and the largest signed 64-bit value. The last is a whole
    // number and is refused all the same, so there is an upper bound too. Three variables with
    // four values make twelve runs.
    for (const char* value : {"0", "-5", "abc", "9223372036854775807"}) {
      auto tuned = environment();
      tuned[variable] = value;
      gateway =
          std::make_unique<GatewayProcess>(VELKORA_GATEWAY_PATH, std::vector<std::string>{}, tuned);
      EXPECT_EQ(gateway->wait(), 2) << variable << "=" << value;
      // The message has to name the variable at fault, as the three share the rest of the wording.
      EXPECT_THAT(gateway->standardError(),
                  HasSubstr(std::string(variable) + " must be a whole number of milliseconds"));
      EXPECT_THAT(gateway->standardError(), Not(HasSubstr("All modules loaded")));
    }
  }
}

// Profile "test" takes its keys from a credential_process helper script.
void useCredentialHelper(const std::filesystem::path& folder, const std::string& script) {
  const auto helper = folder / "helper.sh";
  // writeFile leaves the script with mode 0600, which cannot be executed, so the mode is widened
  // to 0700 afterwards.
  writeFile(helper, "#!/bin/sh\n" + script);
  ::chmod(helper.c_str(), 0700);
  writeFile(folder / "aws" / "config",
            "[profile test]\nregion = us-east-1\ncredential_process = " + helper.string() + "\n");
  // The static keys written by the fixture are emptied; they could otherwise be used in place of
  // the helper's.
  writeFile(folder / "aws" / "credentials", "");
}

TEST_F(GatewayEndToEndTest, AHelperLeavingAChildBehindKeepsNoSocketOfTheGateway) {
  const auto childPid = folder.path() / "child.pid";
  // The script leaves a sleeping child behind, records its pid and prints the keys as JSON. The
  // child's output goes to /dev/null, so it does not hold open the pipe from which the gateway
  // reads the helper's answer.
  useCredentialHelper(folder.path(), "sleep 30 >/dev/null 2>&1 &\necho $! > '" + childPid.string() +
                                         "'\necho '{\"Version\": 1, \"AccessKeyId\": \"" +
                                         kAccessKeyId + "\", \"SecretAccessKey\": \"" +
                                         kSecretAccessKey + "\"}'\n");
  start();
  // Kept because the second start has to ask for this very port.
  const unsigned short first = port;
  // The helper runs only when credentials are needed, so a chat turn is what brings the child into
  // being while the gateway is listening.
  HttpReply reply = client().post(kChat, chatBody("through the helper", false));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  gateway->signal(SIGTERM);
  ASSERT_EQ(gateway->wait(), 0);

  // The helper's child still runs; the port must be free all the same.
  start(
      R"({"WebServerModule":{"port":)" + std::to_string(first) +
      R"(},"AWSBedrockModule":{"authMethod":"Profile","profileName":"test","region":"us-east-1"}})");
  // Had the child inherited the listening socket, the port would still be taken and this start
  // would fail.
  EXPECT_EQ(port, first);
  EXPECT_EQ(client().post(kChat, chatBody("again", false)).status, 200u);
  // The test has to end the child itself, as it outlives the gateway. The check for a positive
  // number matters: an absent pid file reads as 0, and kill with 0 would signal the test's whole
  // process group.
  if (auto pid = std::atoi(readFile(childPid).c_str()); pid > 0) ::kill(pid, SIGKILL);
}

TEST_F(GatewayEndToEndTest, AHelpersStandardErrorReachesOnlyTheGatewaysStandardError) {
  // The helper prints a secret on its standard error and fails with status 3, so the report has
  // something to say and something to keep back.
  useCredentialHelper(folder.path(), "echo 'token=helper-secret-1234' >&2\nexit 3\n");
  start();
  auto connection = client();
  // Clients are told which profile failed and the exit status, but not what the helper wrote.
  const std::string says = "credential_process for profile test failed: exit status 3";
  HttpReply whole = connection.post(kChat, chatBody("hello", false));
  EXPECT_GE(whole.status, 400u);
  EXPECT_THAT(whole.body, HasSubstr(says));
  HttpReply streamed = connection.post(kChat, chatBody("hello", true));
  EXPECT_THAT(streamed.body, HasSubstr(says));
  for (const auto& body : {whole.body, streamed.body}) {
    EXPECT_THAT(body, Not(HasSubstr("helper-secret")));
  }
  gateway->signal(SIGTERM);
  ASSERT_EQ(gateway->wait(), 0);
  // The line has to appear exactly as the helper wrote it, without a time or level in front.
  EXPECT_THAT(gateway->stderrLines(), ::testing::Contains("token=helper-secret-1234"))
      << "the user running the gateway sees what the helper said";
  // Tells the gateway's own log entries, which begin with a time and a level, from the helper's
  // raw line. Only the entries must be free of the secret.
  const std::regex logLine(R"(\d{4}-\d\d-\d\dT\S+ (info|warning|error|debug) .*)");
  for (const auto& line : gateway->stderrLines()) {
    if (std::regex_match(line, logLine)) {
      EXPECT_THAT(line, Not(HasSubstr("helper-secret"))) << line;
    }
  }
  EXPECT_THAT(gateway->standardOutput(), Not(HasSubstr("helper-secret")));
}

// A client that stops reading while a long answer streams costs memory only until the
// write deadline: then its stream is closed, its queue freed, and the gateway serves on.
TEST_F(GatewayEndToEndTest, AStalledStreamingClientIsDroppedAndItsMemoryFreed) {
  start(kProfileSettings, {{"VELKORA_WRITE_TIMEOUT_MS", "1000"}});
  // Warm up: the first answers grow the allocator's pools, as any served answer does.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(client().post(kChat, chatBody("@pieces 2000", true)).status, 200u);
  // The baseline for both comparisons below, read after the warm-up so that ordinary growth does
  // not count as queued data.
  const long idle = residentKiB();

  TestHttpClient stalled(port);
  // A small receive buffer keeps the kernel from absorbing much of the answer, so most of it has
  // to wait in the gateway.
  int small = 4096;
  ::setsockopt(stalled.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stalled.send(boost::beast::http::verb::post, kChat, chatBody("@pieces 100000", true));
  // The whole answer arrives from Bedrock and waits for the client that reads nothing;
  // then the deadline passes.
  long peak = 0, after = 0;
  // Samples up to 80 times, 100 ms apart, about 8 s. It ends once memory has risen by more than 8
  // MiB and then lost over half of that rise: with idle at 40000 KiB and a peak of 60000, the peak
  // passes 48192 and a later sample has to fall below 50000.
  for (int i = 0; i < 80; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = residentKiB();
    peak = std::max(peak, after);
    if (peak > idle + 8 * 1024 && after < idle + (peak - idle) / 2) break;
  }
  gateway->awaitStderrLine(
      "A streaming client accepted nothing for 1000 ms; its stream was closed");
  // The figures are printed on passing runs too, which helps when the limits need adjusting.
  std::cout << "resident KiB: idle " << idle << ", stalled client " << peak
            << ", after the deadline " << after << "\n";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator keeps freed memory in quarantine
  EXPECT_GT(peak, idle + 8 * 1024) << "the stalled answer was queued";
  // Not all of it: other allocations made meanwhile can keep some pages.
  EXPECT_LT(after, idle + (peak - idle) / 2) << "the queue was freed";
#endif
  EXPECT_EQ(answerText(client().post(kChat, chatBody("still here", false))), "Echo: still here");
}

// A Bedrock that accepts the request and never answers costs one time-out, not three;
// and a whole answer whose client left stops waiting for it at once.
TEST_F(GatewayEndToEndTest, AHungBedrockEndsTheAnswerAfterOneTimeout) {
  start(kProfileSettings, {{"VELKORA_BEDROCK_TIMEOUT_MS", "500"}});
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    // The key is part of the prompt and of the counter's name, so the two rounds are counted
    // apart.
    const std::string key = stream ? "hung-stream" : "hung-whole";
    const auto begun = std::chrono::steady_clock::now();
    HttpReply reply = client().post(kChat, chatBody("@hang " + key, stream));
    const auto took = std::chrono::steady_clock::now() - begun;
    // Even the streamed request gets a real 504, because nothing had been sent to the client when
    // the time ran out.
    EXPECT_EQ(reply.status, 504u) << reply.body;
    EXPECT_EQ(json::parse(reply.body).at("error").at("code"), "timeout");
    // Three waits of 500 ms would also fit within the 5 s below, so it is this count that rules
    // out a retry.
    EXPECT_EQ(fake->counter("@hang " + key), 1) << "a time-out is not retried";
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST_F(GatewayEndToEndTest, AWholeAnswerWhoseClientLeftStopsWaitingForBedrock) {
  // Bedrock would keep the answer waiting for five minutes, and a stop would wait 20 s
  // for an answer still under way.
  start(kProfileSettings, {{"VELKORA_SHUTDOWN_GRACE_MS", "20000"}});
  {
    TestHttpClient leaving(port);
    leaving.send(boost::beast::http::verb::post, kChat, chatBody("@hang left", false));
    // Waits up to 2 s, in steps of 20 ms, until the fake has seen the request. Leaving earlier
    // could end the request before it ever waited on Bedrock.
    for (int i = 0; i < 100 && fake->counter("@hang left") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(fake->counter("@hang left"), 1);
  }
  // The client's connection closed at the end of the block; this gives the gateway time to notice
  // before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopping = std::chrono::steady_clock::now();
  gateway->signal(SIGTERM);
  EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
  // Five seconds lies well below the 20 s grace, so an answer still being waited for would clearly
  // exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5))
      << "the answer was still waiting for Bedrock";
}

// A stream whose client left still has its turn waiting on Bedrock; a stop cancels that
// turn too (its entry is finished before the server reports stopping), so the event-loop
// threads run out of work and are not left to their 2 s join grace.
TEST_F(GatewayEndToEndTest, AStopCancelsTheTurnOfAStreamWhoseClientLeft) {
  start();
  {
    TestHttpClient leaving(port);
    leaving.send(boost::beast::http::verb::post, kChat, chatBody("@stall left-stream", true));
    ASSERT_EQ(leaving.readHead().status, 200u);
    ASSERT_TRUE(leaving.readChunk());  // role
    ASSERT_TRUE(leaving.readChunk());  // "partial "
  }
  // The pieces that follow show the gateway that its client left; the turn goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The turn must still be running here. Had it already been given up when the client left, the
  // stop would have nothing to cancel.
  ASSERT_EQ(fake->counter("@stall left-stream hung up"), 0);
  const auto stopping = std::chrono::steady_clock::now();
  gateway->signal(SIGTERM);
  EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2))
      << "the turn was left to the join grace";
  // The count rises from 0 to 1 across the stop, so it was the stop that ended the request.
  EXPECT_EQ(fake->counter("@stall left-stream hung up"), 1) << "the Bedrock request was given up";
  const auto lines = gateway->stderrLines();
  const auto entry = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    // The client read no further than "partial ", so three more pieces in the entry show that the
    // turn went on collecting after it left.
    return line.find("OpenAIProtocol: partial more more more ") != std::string::npos;
  });
  const auto stopped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("WebServer stopped") != std::string::npos;
  });
  ASSERT_NE(stopped, lines.end()) << gateway->standardError();
  // An entry that was never written is the end position, which does not come before the stop line,
  // so this check fails for an absent entry too.
  EXPECT_LT(entry, stopped) << "the turn had not ended when the server stopped:\n"
                            << gateway->standardError();
}

// The usual soft limit of 1,024 descriptors is raised, so a thousand idle connections
// do not lock a new client out.
TEST_F(GatewayEndToEndTest, ManyIdleConnectionsUnderALowSoftLimitLeaveRoomForANewClient) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test needs room for 1,100 connections on top of the usual descriptors, both here and in
  // the gateway, and a process without privileges cannot go above its hard limit.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048)
    GTEST_SKIP() << "the hard limit is too low here";
  // The test holds the client ends of the connections itself, so its own soft limit has to rise
  // first. An unlimited hard limit gives a soft one of 65536.
  rlimit mine{limit.rlim_max == RLIM_INFINITY ? 65536 : limit.rlim_max, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  const std::string hard =
      limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  // prlimit brings the soft limit back to 1024 for the gateway alone, which would otherwise
  // inherit the raised one. The hard limit keeps its value, leaving the gateway room to raise the
  // soft limit itself. "--" ends prlimit's own options.
  start(kProfileSettings, {}, {"/usr/bin/prlimit", "--nofile=1024:" + hard, "--"});
  EXPECT_THAT(gateway->standardError(), Not(HasSubstr("open-file limit")));

  // Declared before the sockets so that it is destroyed after them, as they depend on it.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  // 1,100 is more than the soft limit of 1,024, so these connections alone would use up the
  // descriptors if the limit had stayed there.
  for (int i = 0; i < 1100; ++i) {
    idle.emplace_back(io);
    idle.back().connect(endpoint);
  }
  TestHttpClient fresh(port, std::chrono::seconds(5));
  EXPECT_EQ(fresh.get("/v1/models").status, 200u);
}

// SIGTERM while 50 streams and 50 whole answers are under way: every whole answer is
// complete, every stream complete or ended with its error event and [DONE], and the
// gateway exits 0 (the sanitizer build also fails on a leak).
TEST_F(GatewayEndToEndTest, ShutdownLetsAnswersFinishAndEndsStreamsProperly) {
  // The grace is long enough for the short whole answers, while the streams of 100 pieces are
  // meant to be cut off when it ends.
  start(kProfileSettings, {{"VELKORA_SHUTDOWN_GRACE_MS", "1000"}});
  constexpr int kEach = 50;
  std::vector<std::unique_ptr<TestHttpClient>> streams, wholes;
  for (int i = 0; i < kEach; ++i) {
    streams.push_back(std::make_unique<TestHttpClient>(port));
    streams.back()->send(boost::beast::http::verb::post, kChat, chatBody("@slow 100 100", true));
  }
  // Having every head proves that the 50 streams have begun, so none of them can still be answered
  // with an error status.
  for (auto& stream : streams) ASSERT_EQ(stream->readHead().status, 200u);
  for (int i = 0; i < kEach; ++i) {
    wholes.push_back(std::make_unique<TestHttpClient>(port));
    wholes.back()->send(boost::beast::http::verb::post, kChat, chatBody("@slow 4 100", false));
  }
  // Gives the whole requests time to reach the gateway; they have no early sign of progress that
  // could be awaited.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gateway->signal(SIGTERM);

  for (auto& whole : wholes) {
    HttpReply reply = whole->read();
    ASSERT_EQ(reply.status, 200u) << reply.body;
    // Four pieces were asked for, and the text must hold them all although the stop came before
    // the answer was read.
    EXPECT_EQ(answerText(reply), "tok0 tok1 tok2 tok3 ");
  }
  for (auto& stream : streams) {
    std::string body;
    while (auto chunk = stream->readChunk()) body += *chunk;
    // The heads were read earlier, so the body is put together from the remaining chunks and split
    // into events here. A broken or unfinished event is reported by the split.
    auto payloads = eventPayloads(body);
    ASSERT_GE(payloads.size(), 2u) << body;
    EXPECT_EQ(payloads.back(), "[DONE]");
    // The event before "[DONE]" tells how the stream ended: an error if it was cut off, a finish
    // reason if it completed. Which one depends on timing, so either is accepted.
    const json::value last = json::parse(payloads[payloads.size() - 2]);
    EXPECT_TRUE(last.as_object().contains("error") ||
                last.at("choices").at(0).as_object().contains("finish_reason"))
        << payloads[payloads.size() - 2];
  }
  EXPECT_EQ(gateway->wait(), 0) << gateway->standardError();
}

}  // namespace
}  // namespace velkora

// The built velkora in a real X server: its window, its console, its server, a second
// launch and its end, as a user meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/halvex/core/TempDir.h"
#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/TestHttpClient.h"
#include "tests/support/GatewayProcess.h"

namespace velkora {
namespace {

using testing::FakeBedrockProcess;
using testing::GatewayProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestHttpClient;

constexpr const char* kAccessKeyId = "AKIDDESKTOPTEST";
constexpr const char* kSecretAccessKey = "desktop-test-secret-key";
constexpr const char* kTitle = "Velkora by Quorvane";

std::string capture(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// The id of the mapped window with this exact title, or "".
std::string visibleWindow(const std::string& title) {
  const std::string ids =
      capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

bool waitUntil(const std::function<bool()>& condition,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

unsigned short freePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

std::string chatBody(const std::string& prompt, bool stream) {
  return boost::json::serialize(boost::json::object{
      {"model", "anthropic.claude-opus-4-5-20251101-v1:0"},
      {"stream", stream},
      {"messages",
       boost::json::array{boost::json::object{{"role", "user"}, {"content", prompt}}}}});
}

TEST(DesktopXvfbTest, WindowConsoleServerReopenAndQuit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/with-xvfb.sh";
  FakeBedrockProcess::Options options;
  options.credentials.push_back({kAccessKeyId, kSecretAccessKey, std::nullopt});
  FakeBedrockProcess fake(options);

  halvex::testing::TempDir folder;
  const auto config = folder.path() / "config";
  const auto runtime = folder.path() / "runtime";
  std::filesystem::create_directories(config / "velkora");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const unsigned short port = freePort();
  std::ofstream(config / "velkora" / "defaults.json")
      << R"({"WebServerModule":{"port":)" << port
      << R"(},"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"us-west-2"}})";

  auto environment = testing::inheritedEnvironment("ASAN_");
  environment.merge(testing::inheritedEnvironment("UBSAN_"));
  environment.merge(testing::inheritedEnvironment("LSAN_"));
  environment["DISPLAY"] = std::getenv("DISPLAY");
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["PATH"] = "/usr/bin:/bin";
  environment["HOME"] = (folder.path() / "home").string();
  environment["XDG_CONFIG_HOME"] = config.string();
  environment["XDG_RUNTIME_DIR"] = runtime.string();
  environment["AWS_ACCESS_KEY_ID"] = kAccessKeyId;
  environment["AWS_SECRET_ACCESS_KEY"] = kSecretAccessKey;
  environment["AWS_CONFIG_FILE"] = (folder.path() / "aws-config").string();
  environment["AWS_SHARED_CREDENTIALS_FILE"] = (folder.path() / "aws-credentials").string();
  environment["AWS_ENDPOINT_URL_BEDROCK_RUNTIME"] = fake.endpoint();

  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  // The title appears once start-up has succeeded and the settings are shown.
  ASSERT_TRUE(waitUntil([&] { return !visibleWindow(kTitle).empty() || !velkora.running(); }))
      << velkora.standardOutput() << velkora.standardError();
  ASSERT_TRUE(velkora.running()) << velkora.standardError();
  const std::string window = visibleWindow(kTitle);
  EXPECT_EQ(capture("xdotool getwindowname " + window), kTitle);
  EXPECT_THAT(capture("xdotool getwindowgeometry " + window), HasSubstr("Geometry: 800x800"));

  // Answers through the application's own server, whole and streamed.
  ASSERT_TRUE(waitUntil([&] {
    try {
      return TestHttpClient(port).get("/v1/models").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }));
  auto whole = TestHttpClient(port).post("/v1/chat/completions", chatBody("hello desktop", false));
  ASSERT_EQ(whole.status, 200u) << whole.body;
  EXPECT_THAT(whole.body, HasSubstr("Echo: hello desktop"));
  auto streamed =
      TestHttpClient(port).post("/v1/chat/completions", chatBody("a streamed hello", true));
  ASSERT_EQ(streamed.status, 200u);
  EXPECT_THAT(streamed.body, HasSubstr("data: [DONE]"));

  // What the user sees, console included.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string screenshot = VELKORA_SCREENSHOT_PATH;
  std::filesystem::remove(screenshot);
  EXPECT_EQ(std::system(("import -window root " + screenshot).c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);

  // Closing the window leaves the application and its server running.
  ASSERT_EQ(std::system((std::string("python3 ") + CLOSE_WINDOW_SCRIPT + " " + window).c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return visibleWindow(kTitle).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(velkora.running()) << velkora.standardError();
  EXPECT_EQ(TestHttpClient(port).get("/v1/models").status, 200u);

  // Launching it again brings the window back; the second process leaves at once.
  GatewayProcess second(VELKORA_APP_PATH, {}, environment);
  EXPECT_EQ(second.wait(), 0) << second.standardError();
  EXPECT_TRUE(waitUntil([&] { return !visibleWindow(kTitle).empty(); }));

  // An argument neither Qt nor the server knows is refused.
  GatewayProcess mistyped(VELKORA_APP_PATH, {"--bogus"}, environment);
  EXPECT_EQ(mistyped.wait(), 2);
  EXPECT_THAT(mistyped.standardError(), HasSubstr("--bogus"));

  velkora.signal(SIGTERM);
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
  EXPECT_THROW(TestHttpClient(port).get("/v1/models"), std::exception);
  for (const auto& output : {velkora.standardOutput(), velkora.standardError()}) {
    EXPECT_THAT(output, Not(HasSubstr(kSecretAccessKey)));
  }
}

}  // namespace
}  // namespace velkora

// The built velkora in a real X server: its window, its console, its server, a second
// launch and its end, as a user meets them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/CommandOutput.h"
#include "tests/support/FakeBedrockProcess.h"
#include "tests/support/GatewayProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpClient.h"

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

// Without the line break and blanks that end it.
std::string capture(const std::string& command) {
  std::string output = testing::commandOutput(command);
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

// Whether an icon window of velkora sits inside the tray host's panel.
bool trayIconShown() {
  std::istringstream tree(capture("xwininfo -root -tree 2>/dev/null"));
  std::string line;
  std::size_t panelIndent = std::string::npos;
  while (std::getline(tree, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (panelIndent != std::string::npos && indent <= panelIndent) panelIndent = std::string::npos;
    if (line.find(R"(("panel" "trayer"))") != std::string::npos) {
      panelIndent = indent;
    } else if (panelIndent != std::string::npos &&
               line.find(R"(("velkora" "velkora"))") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The ICCCM state the window manager gave the window: "Normal", "Iconic" or "".
std::string windowState(const std::string& window) {
  const std::string text = capture("xprop -id " + window + " WM_STATE 2>/dev/null");
  for (const char* state : {"Normal", "Iconic", "Withdrawn"}) {
    if (text.find(std::string("window state: ") + state) != std::string::npos) return state;
  }
  return "";
}

// A helper program (tray host, bus, keyring) that lives as long as the object; killed and
// reaped at its end. `environment` entries are added to this process's environment.
class Helper {
 public:
  Helper(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A tray host, as a desktop panel provides one: it keeps its strip of the screen free of
// windows.
Helper startTrayHost() {
  return Helper({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                 "--height", "24", "--transparent", "false", "--tint", "0x303030", "--SetDockType",
                 "true", "--SetPartialStrut", "true"});
}

// The window's content as the X server shows it, 8-bit RGB, row after row.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::string rgb;
  int luminance(int x, int y) const {
    const auto* pixel = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
    return (pixel[0] * 299 + pixel[1] * 587 + pixel[2] * 114) / 1000;
  }
};

WindowImage grabWindow(const std::string& window, const std::string& folder) {
  WindowImage image;
  const std::string info = capture("xwininfo -id " + window);
  const auto number = [&](const std::string& label) {
    const std::size_t at = info.find(label);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
  };
  image.width = number("Width: ");
  image.height = number("Height: ");
  const std::string file = folder + "/window.rgb";
  if (std::system(("import -window " + window + " -depth 8 rgb:" + file).c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  image.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (image.rgb.size() != static_cast<std::size_t>(3 * image.width * image.height)) return {};
  return image;
}

// A line of full blocks, which the console draws as one solid dark bar: the end of an
// entry that can be seen from outside.
const std::string kEndMarker = [] {
  std::string bar;
  for (int i = 0; i < 24; ++i) bar += "\u2588";
  return bar;
}();

// Whether the window shows the end marker: a dark bar at least 120 px wide and 6 px tall.
bool showsEndMarker(const WindowImage& image) {
  int tallEnough = 0;
  for (int y = 0; y < image.height; ++y) {
    int run = 0;
    int longest = 0;
    for (int x = 0; x < image.width; ++x) {
      run = image.luminance(x, y) < 60 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    tallEnough = longest >= 120 ? tallEnough + 1 : 0;
    if (tallEnough >= 6) return true;
  }
  return false;
}

// Words to fill `characters`, then a line end.
std::string filler(std::size_t characters) {
  std::string text;
  for (int word = 0; text.size() < characters; ++word)
    text += "word" + std::to_string(word % 97) + " ";
  return text + "\n";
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

// A private configuration, runtime folder and session for one application run.
class DesktopXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/with-xvfb.sh";
    std::filesystem::create_directories(config() / "velkora");
    std::filesystem::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    environment = testing::inheritedEnvironment("ASAN_");
    environment.merge(testing::inheritedEnvironment("UBSAN_"));
    environment.merge(testing::inheritedEnvironment("LSAN_"));
    environment["DISPLAY"] = std::getenv("DISPLAY");
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["PATH"] = "/usr/bin:/bin";
    environment["HOME"] = (folder.path() / "home").string();
    environment["XDG_CONFIG_HOME"] = config().string();
    environment["XDG_RUNTIME_DIR"] = runtime().string();
    environment["AWS_CONFIG_FILE"] = (folder.path() / "aws-config").string();
    environment["AWS_SHARED_CREDENTIALS_FILE"] = (folder.path() / "aws-credentials").string();
  }
  std::filesystem::path config() const { return folder.path() / "config"; }
  std::filesystem::path runtime() const { return folder.path() / "runtime"; }
  void writeSettings(const std::string& json) const {
    std::ofstream(config() / "velkora" / "defaults.json") << json;
  }

  // Settings and credentials for a run answered by `fake` on a free port, returned.
  unsigned short answeredBy(const FakeBedrockProcess& fake) {
    const unsigned short port = freePort();
    writeSettings(R"({"WebServerModule":{"port":)" + std::to_string(port) +
                  R"(},"AWSBedrockModule":{"authMethod":"Profile","profileName":"",)"
                  R"("region":"us-west-2"}})");
    environment["AWS_ACCESS_KEY_ID"] = kAccessKeyId;
    environment["AWS_SECRET_ACCESS_KEY"] = kSecretAccessKey;
    environment["AWS_ENDPOINT_URL_BEDROCK_RUNTIME"] = fake.endpoint();
    return port;
  }
  static bool serving(unsigned short port) {
    return waitUntil([&] {
      try {
        return TestHttpClient(port).get("/v1/models").status == 200;
      } catch (const std::exception&) {
        return false;
      }
    });
  }

  halvex::testing::TempDir folder;
  std::map<std::string, std::string> environment;
};

FakeBedrockProcess::Options desktopCredentials() {
  FakeBedrockProcess::Options options;
  options.credentials.push_back({kAccessKeyId, kSecretAccessKey, std::nullopt});
  return options;
}

TEST_F(DesktopXvfbTest, WindowConsoleServerTrayReopenRestoreAndQuit) {
  FakeBedrockProcess::Options options;
  options.credentials.push_back({kAccessKeyId, kSecretAccessKey, std::nullopt});
  FakeBedrockProcess fake(options);
  const unsigned short port = freePort();
  writeSettings(
      R"({"WebServerModule":{"port":)" + std::to_string(port) +
      R"(},"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"us-west-2"}})");
  environment["AWS_ACCESS_KEY_ID"] = kAccessKeyId;
  environment["AWS_SECRET_ACCESS_KEY"] = kSecretAccessKey;
  environment["AWS_ENDPOINT_URL_BEDROCK_RUNTIME"] = fake.endpoint();

  // Usage and version need no display and start nothing.
  for (const char* argument : {"--help", "--version"}) {
    GatewayProcess asked(VELKORA_APP_PATH, {argument}, environment);
    EXPECT_EQ(asked.wait(), 0) << argument << asked.standardError();
    EXPECT_THAT(asked.standardOutput(), HasSubstr("velkora")) << argument;
  }
  // An argument neither Qt nor the server knows is refused.
  GatewayProcess mistyped(VELKORA_APP_PATH, {"--bogus"}, environment);
  EXPECT_EQ(mistyped.wait(), 2);
  EXPECT_THAT(mistyped.standardError(), HasSubstr("--bogus"));

  // Started before any tray host, as at a login where the panel comes later.
  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  ASSERT_TRUE(waitUntil([&] { return !visibleWindow(kTitle).empty() || !velkora.running(); }))
      << velkora.standardOutput() << velkora.standardError();
  ASSERT_TRUE(velkora.running()) << velkora.standardError();
  const std::string window = visibleWindow(kTitle);
  EXPECT_EQ(capture("xdotool getwindowname " + window), kTitle);
  EXPECT_EQ(capture("xprop -id " + window + " WM_CLASS"),
            R"(WM_CLASS(STRING) = "velkora", "velkora")");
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

  // A long answer in wide characters wraps by its real width in the console.
  auto wide = TestHttpClient(port).post(
      "/v1/chat/completions",
      chatBody("日本語の長い質問です。コンソールは実際の幅で折り返します。"
               "全角文字は半角の二倍の幅を取ります。最後の文字まで見えるはずです。",
               false));
  ASSERT_EQ(wide.status, 200u);

  // The panel starts now: the icon appears in it.
  Helper tray = startTrayHost();
  EXPECT_TRUE(waitUntil([] { return trayIconShown(); }, std::chrono::seconds(20)));

  // What the user sees, console and tray included.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string screenshot = VELKORA_SCREENSHOT_PATH;
  std::filesystem::remove(screenshot);
  EXPECT_EQ(std::system(("import -window root " + screenshot).c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
  // The window alone, as the README shows it.
  const std::string windowShot = VELKORA_WINDOW_SCREENSHOT_PATH;
  std::filesystem::remove(windowShot);
  EXPECT_EQ(std::system(("import -window " + window + " " + windowShot).c_str()), 0);

  // Closing the window leaves the application and its server running.
  ASSERT_EQ(std::system((std::string("python3 ") + CLOSE_WINDOW_SCRIPT + " " + window).c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return visibleWindow(kTitle).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(velkora.running()) << velkora.standardError();
  EXPECT_EQ(TestHttpClient(port).get("/v1/models").status, 200u);

  // Launching it again brings the window back, the tray icon notwithstanding; the second
  // process leaves at once.
  {
    GatewayProcess second(VELKORA_APP_PATH, {}, environment);
    EXPECT_EQ(second.wait(), 0) << second.standardError();
    EXPECT_TRUE(waitUntil([&] { return !visibleWindow(kTitle).empty(); }));
  }

  // A minimized window is restored by a second launch too (a shown-again window may be
  // a new X window).
  const std::string shown = visibleWindow(kTitle);
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(std::system(("xdotool windowminimize " + shown).c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return windowState(shown) == "Iconic"; }));
  {
    GatewayProcess second(VELKORA_APP_PATH, {}, environment);
    EXPECT_EQ(second.wait(), 0) << second.standardError();
    EXPECT_TRUE(waitUntil([&] { return windowState(shown) == "Normal"; })) << windowState(shown);
  }

  // Made as small as the window manager lets it: the settings' own minimum, for a look.
  ASSERT_EQ(std::system(("xdotool windowsize " + shown + " 100 100").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string smallest = VELKORA_SMALLEST_SCREENSHOT_PATH;
  std::filesystem::remove(smallest);
  EXPECT_EQ(std::system(("import -window root " + smallest).c_str()), 0);
  EXPECT_THAT(capture("xdotool getwindowgeometry " + shown), Not(HasSubstr("Geometry: 100x100")));

  // The end of the session (SIGHUP) ends it as Quit does: server stopped, status 0.
  velkora.signal(SIGHUP);
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
  EXPECT_THROW(TestHttpClient(port).get("/v1/models"), std::exception);
  for (const auto& output : {velkora.standardOutput(), velkora.standardError()}) {
    EXPECT_THAT(output, Not(HasSubstr(kSecretAccessKey)));
  }
}

// A session whose keyring daemon has hung (stopped): the bus answers, the Secret Service
// never does. The window is up, and SIGTERM ends the program while start-up still waits
// for the keyring.
TEST_F(DesktopXvfbTest, SigtermEndsItWhileStartUpWaitsForAKeyringThatDoesNotAnswer) {
  const std::string bus = "unix:path=" + (runtime() / "bus").string();
  Helper busDaemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus});
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(runtime() / "bus"); },
                        std::chrono::seconds(20)));
  const std::map<std::string, std::string> session{
      {"DBUS_SESSION_BUS_ADDRESS", bus}, {"XDG_DATA_HOME", (folder.path() / "data").string()}};
  Helper keyring({"gnome-keyring-daemon", "--foreground", "--components=secrets"}, session);
  ASSERT_TRUE(waitUntil(
      [&] {
        return capture("DBUS_SESSION_BUS_ADDRESS=" + bus +
                       " dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                       "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                       "string:org.freedesktop.secrets 2>/dev/null")
                   .find("boolean true") != std::string::npos;
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(::kill(keyring.pid(), SIGSTOP), 0);
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
  writeSettings(R"({"WebServerModule":{"port":)" + std::to_string(freePort()) +
                R"(},"AWSBedrockModule":{"authMethod":"API Key","region":"us-east-1"}})");

  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  // The window has its title while it still says "Loading...".
  ASSERT_TRUE(waitUntil([&] { return !visibleWindow(kTitle).empty() || !velkora.running(); }))
      << velkora.standardError();
  velkora.signal(SIGTERM);
  // Well inside the keyring's own bound: the quit does not wait for start-up.
  EXPECT_TRUE(waitUntil([&] { return !velkora.running(); }, std::chrono::seconds(3)));
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
}

// The console keeps the newest entry's last line in view: after an entry taller than the
// list, whole or streamed, and after the window is narrowed, which wraps every row again.
TEST_F(DesktopXvfbTest, TheConsoleKeepsTheEndOfTheNewestEntryInView) {
  FakeBedrockProcess fake(desktopCredentials());
  const unsigned short port = answeredBy(fake);
  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  ASSERT_TRUE(serving(port)) << velkora.standardError();
  const std::string window = visibleWindow(kTitle);
  ASSERT_FALSE(window.empty());

  struct Case {
    std::size_t characters;
    bool stream;
  };
  for (const Case& tall : {Case{3000, false}, Case{200000, false}, Case{20000, true}}) {
    SCOPED_TRACE(std::to_string(tall.characters) + (tall.stream ? " streamed" : " whole"));
    auto answer = TestHttpClient(port).post(
        "/v1/chat/completions", chatBody(filler(tall.characters) + kEndMarker, tall.stream));
    ASSERT_EQ(answer.status, 200u);
    for (int seconds : {1, 4}) {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      EXPECT_TRUE(showsEndMarker(grabWindow(window, folder.path().string())));
    }
  }

  // A long entry, then a short one, then a narrower window.
  ASSERT_EQ(TestHttpClient(port).post("/v1/chat/completions", chatBody(filler(1500), false)).status,
            200u);
  ASSERT_EQ(TestHttpClient(port).post("/v1/chat/completions", chatBody(kEndMarker, false)).status,
            200u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(showsEndMarker(grabWindow(window, folder.path().string())));
  ASSERT_EQ(std::system(("xdotool windowsize " + window + " 520 700").c_str()), 0);
  ASSERT_TRUE(waitUntil(
      [&] {
        return capture("xdotool getwindowgeometry " + window).find("Geometry: 520x700") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(showsEndMarker(grabWindow(window, folder.path().string())));
  const std::string narrowed = folder.path().string() + "/narrowed.png";
  std::system(("import -window " + window + " " + narrowed + " && cp " + narrowed + " " +
               VELKORA_SCREENSHOT_FOLDER "/velkora-console-narrowed.png")
                  .c_str());

  velkora.signal(SIGTERM);
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
}

// Numbers after `label` in `text` ("label 1, 2, 3"), as many as `count`.
std::vector<int> numbersAfter(const std::string& text, const std::string& label, int count) {
  std::vector<int> numbers;
  std::size_t at = text.find(label);
  if (at == std::string::npos) return numbers;
  at += label.size();
  while (static_cast<int>(numbers.size()) < count && at < text.size()) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + at, &end, 10);
    if (end == text.c_str() + at) {
      ++at;
      continue;
    }
    numbers.push_back(static_cast<int>(value));
    at = static_cast<std::size_t>(end - text.c_str());
  }
  return numbers;
}

// On a screen scaled to twice (2560 by 1440 device pixels, a panel at the bottom) the
// window, frame included, opens within the area the panel leaves, and comes back there.
// Run on such a screen only (the HiDPI registration in CMake).
TEST_F(DesktopXvfbTest, OnATwiceScaledScreenTheWindowOpensWithinTheAvailableArea) {
  FakeBedrockProcess fake(desktopCredentials());
  const unsigned short port = answeredBy(fake);
  environment["QT_SCALE_FACTOR"] = "2";
  Helper tray = startTrayHost();
  ASSERT_TRUE(waitUntil(
      [] { return capture("xprop -root _NET_WORKAREA").find("1416") != std::string::npos; },
      std::chrono::seconds(20)))
      << capture("xprop -root _NET_WORKAREA");
  const std::vector<int> area = numbersAfter(capture("xprop -root _NET_WORKAREA"), "=", 4);
  ASSERT_EQ(area.size(), 4u);

  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  ASSERT_TRUE(serving(port)) << velkora.standardError();
  const auto checkPlaced = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::string window;
    ASSERT_TRUE(waitUntil([&] { return !(window = visibleWindow(kTitle)).empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string info = capture("xwininfo -id " + window);
    const int x = numbersAfter(info, "Absolute upper-left X:", 1).at(0);
    const int y = numbersAfter(info, "Absolute upper-left Y:", 1).at(0);
    const int width = numbersAfter(info, "Width:", 1).at(0);
    const int height = numbersAfter(info, "Height:", 1).at(0);
    // left, right, top, bottom
    const std::vector<int> frame =
        numbersAfter(capture("xprop -id " + window + " _NET_FRAME_EXTENTS"), "=", 4);
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_GE(x - frame[0], area[0]);
    EXPECT_GE(y - frame[2], area[1]);
    EXPECT_LE(x + width + frame[1], area[0] + area[2]);
    EXPECT_LE(y + height + frame[3], area[1] + area[3]);
    // 800 points wide as asked, and as tall as the area lets it be.
    EXPECT_EQ(width, 1600);
    EXPECT_GE(height + frame[2] + frame[3], area[3] - 4);
  };
  checkPlaced("opened");
  const std::string screenshot = VELKORA_SCREENSHOT_FOLDER "/velkora-desktop-2x.png";
  std::filesystem::remove(screenshot);
  EXPECT_EQ(std::system(("import -window root " + screenshot).c_str()), 0);

  // Closed, and brought back by a second launch.
  const std::string window = visibleWindow(kTitle);
  ASSERT_EQ(std::system((std::string("python3 ") + CLOSE_WINDOW_SCRIPT + " " + window).c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return visibleWindow(kTitle).empty(); }));
  {
    GatewayProcess second(VELKORA_APP_PATH, {}, environment);
    EXPECT_EQ(second.wait(), 0) << second.standardError();
  }
  checkPlaced("reopened");

  velkora.signal(SIGTERM);
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
}

// A private session bus with an unlocked keyring on it (a fresh login collection). The
// keyring's pid is there to stop it.
class SessionKeyring {
 public:
  explicit SessionKeyring(const std::filesystem::path& folder)
      : address_("unix:path=" + (folder / "keyring-bus").string()),
        bus_({"dbus-daemon", "--session", "--nofork", "--address=" + address_}) {
    waitUntil([&] { return std::filesystem::exists(folder / "keyring-bus"); },
              std::chrono::seconds(20));
    // A password on standard input creates and unlocks the login collection; the daemon
    // now and then comes up without it, and is then started again.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      daemon_.reset();
      daemon_ = std::make_unique<Helper>(
          std::vector<std::string>{"bash", "-c",
                                   "exec gnome-keyring-daemon --foreground --unlock "
                                   "--components=secrets <<< velkora-test"},
          std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address_},
                                             {"XDG_DATA_HOME", (folder / "keyring").string()},
                                             {"XDG_RUNTIME_DIR", (folder / "runtime").string()}});
      // Asked for by name before it owns it, the bus would start a keyring of its own.
      ready_ = waitUntil(
          [&] {
            return capture("DBUS_SESSION_BUS_ADDRESS=" + address_ +
                           " dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                           "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                           "string:org.freedesktop.secrets 2>/dev/null")
                           .find("boolean true") != std::string::npos &&
                   std::system(("DBUS_SESSION_BUS_ADDRESS=" + address_ +
                                " dbus-send --session --print-reply "
                                "--dest=org.freedesktop.secrets "
                                "/org/freedesktop/secrets/collection/login "
                                "org.freedesktop.DBus.Properties.Get "
                                "string:org.freedesktop.Secret.Collection string:Locked "
                                ">/dev/null 2>&1")
                                   .c_str()) == 0;
          },
          std::chrono::seconds(3));
    }
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  pid_t pid() const { return daemon_->pid(); }
  // The key stored for velkora, as the desktop's own tool finds it.
  std::string storedKey() const {
    return capture("DBUS_SESSION_BUS_ADDRESS=" + address_ +
                   " secret-tool lookup service Velkora account AWSBedrockAPIKey 2>/dev/null");
  }

 private:
  std::string address_;
  Helper bus_;
  std::unique_ptr<Helper> daemon_;
  bool ready_ = false;
};

// The keyring stops answering after start-up found it; the user types a new API key and
// ends the program with a signal. It ends within the keyring wait, keeps the key in the
// fallback file, and the next start with the keyring back moves it there.
TEST_F(DesktopXvfbTest, AnEndWhileTheKeyringHoldsAKeyWriteIsBoundedAndTheKeyIsKept) {
  SessionKeyring keyring(folder.path());
  ASSERT_TRUE(keyring.ready());
  environment["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
  const unsigned short port = freePort();
  writeSettings(R"({"WebServerModule":{"port":)" + std::to_string(port) +
                R"(},"AWSBedrockModule":{"authMethod":"API Key","region":"us-east-1"}})");
  const std::filesystem::path fallback = config() / "velkora" / "secrets.json";
  const auto fallbackText = [&] {
    std::ifstream in(fallback);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  for (const auto& [name, number] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(name);
    const std::string key = std::string("key-typed-before-") + name;
    GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
    ASSERT_TRUE(serving(port)) << velkora.standardError();
    const std::string window = visibleWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(::kill(keyring.pid(), SIGSTOP), 0);
    // The API key field (where the profile name is when that is the choice), its text
    // replaced.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + window +
                           " 400 188 click 1 key ctrl+a type --delay 20 " + key)
                              .c_str()),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    velkora.signal(number);
    // The keyring wait (5 s) and the server's stop, well short of the keyring's own
    // D-Bus timeouts.
    EXPECT_TRUE(waitUntil([&] { return !velkora.running(); }, std::chrono::seconds(10)));
    EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
    EXPECT_THAT(velkora.standardOutput(),
                HasSubstr("The keyring did not save the API key within 5 seconds: it is kept in " +
                          fallback.string()));
    EXPECT_THAT(velkora.standardOutput() + velkora.standardError(), Not(HasSubstr(key)));
    EXPECT_THAT(fallbackText(), HasSubstr(key));
    EXPECT_EQ(::kill(keyring.pid(), SIGCONT), 0);
  }

  // Back with a keyring that answers, the next start moves the kept key into it.
  GatewayProcess velkora(VELKORA_APP_PATH, {}, environment);
  ASSERT_TRUE(serving(port)) << velkora.standardError();
  EXPECT_EQ(keyring.storedKey(), "key-typed-before-SIGINT");
  EXPECT_THAT(fallbackText(), Not(HasSubstr("key-typed-before")));
  // The console says so.
  const std::string moved = VELKORA_SCREENSHOT_FOLDER "/velkora-key-moved.png";
  std::filesystem::remove(moved);
  EXPECT_EQ(std::system(("import -window " + visibleWindow(kTitle) + " " + moved).c_str()), 0);
  velkora.signal(SIGTERM);
  EXPECT_EQ(velkora.wait(), 0) << velkora.standardError();
}

}  // namespace
}  // namespace velkora

// The built halvex-demo under a window manager, on the screen of the X server the
// test runs in (scripts/with-xvfb.sh, a size per registration): its two windows
// start side by side within the work area, frames and title bars included, as the
// X server itself reports them. A screenshot of the whole screen is kept in the
// build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandOutput.h"
#include "tests/support/GatewayProcess.h"
#include "tests/support/TempDir.h"

namespace halvex::demo {
namespace {

using velkora::testing::commandOutput;

struct Rect {
  long x = 0, y = 0, width = 0, height = 0;

  long right() const { return x + width; }
  long bottom() const { return y + height; }
  bool contains(const Rect& other) const {
    return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
  }
  bool intersects(const Rect& other) const {
    return other.x < right() && x < other.right() && other.y < bottom() && y < other.bottom();
  }
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// The numbers after "= " in an xprop line, such as "_NET_WORKAREA(CARDINAL) = 0, 0, 1366, 768".
std::vector<long> cardinals(const std::string& xpropLine) {
  std::vector<long> numbers;
  const auto equals = xpropLine.find(" = ");
  if (equals == std::string::npos) return numbers;
  std::istringstream in(xpropLine.substr(equals + 3));
  long number;
  char comma;
  while (in >> number) {
    numbers.push_back(number);
    in >> comma;
  }
  return numbers;
}

// The number after `label` in xwininfo's report.
std::optional<long> field(const std::string& report, const std::string& label) {
  const auto at = report.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(report.c_str() + at + label.size(), nullptr, 10);
}

// Where the window manager shows the mapped window with this exact title: its
// frame (title bar and borders included) in root coordinates.
std::optional<Rect> frameOf(const std::string& title) {
  std::istringstream ids(
      commandOutput("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
  std::string id;
  if (!(ids >> id)) return std::nullopt;
  const std::string report = commandOutput("xwininfo -id " + id + " 2>/dev/null");
  const auto x = field(report, "Absolute upper-left X:");
  const auto y = field(report, "Absolute upper-left Y:");
  const auto width = field(report, "Width:");
  const auto height = field(report, "Height:");
  // left, right, top, bottom
  const std::vector<long> frame =
      cardinals(commandOutput("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null"));
  if (!x || !y || !width || !height || frame.size() != 4) return std::nullopt;
  return Rect{*x - frame[0], *y - frame[2], *width + frame[0] + frame[1],
              *height + frame[2] + frame[3]};
}

TEST(DemoWindowsTest, StartSideBySideWithinTheScreen) {
  // The window manager names the work area shortly after it has started.
  std::vector<long> workArea;
  for (int attempt = 0; attempt < 100 && workArea.size() < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    workArea = cardinals(commandOutput("xprop -root _NET_WORKAREA 2>/dev/null"));
  }
  ASSERT_GE(workArea.size(), 4u) << "no window manager";
  const Rect available{workArea[0], workArea[1], workArea[2], workArea[3]};
  // The screen is the one this registration asked for.
  const std::string root = commandOutput("xwininfo -root");
  const std::string screen =
      std::to_string(*field(root, "Width:")) + "x" + std::to_string(*field(root, "Height:"));
  if (const char* asked = std::getenv("WITH_XVFB_SCREEN")) {
    EXPECT_EQ(std::string(asked).rfind(screen + "x", 0), 0u) << asked;
  }

  testing::TempDir home;
  velkora::testing::GatewayProcess demo(
      HALVEX_DEMO_PATH, {},
      {{"DISPLAY", std::getenv("DISPLAY")},
       {"QT_QPA_PLATFORM", "xcb"},
       {"HOME", home.path().string()},
       {"XDG_RUNTIME_DIR", home.path().string()},
       {"LANG", "en_US.UTF-8"},
       {"PATH", std::getenv("PATH")},
       // Never asked at start; a port nothing listens on all the same.
       {"HALVEX_LM_BASE_URL", "http://127.0.0.1:9/v1"}});

  // The windows are placed by the window manager first and arranged by the demo
  // after that: wait until both have stood still for a while.
  std::optional<Rect> main, chat;
  auto still = std::chrono::steady_clock::now();
  const auto giveUp = still + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    const auto nowMain = frameOf("Halvex demo");
    const auto nowChat = frameOf("Chat");
    if (!nowMain || !nowChat || nowMain != main || nowChat != chat) {
      still = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still > std::chrono::milliseconds(1500)) {
      break;
    }
    main = nowMain;
    chat = nowChat;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(main && chat) << demo.standardError();

  EXPECT_TRUE(available.contains(*main)) << *main << " on " << available;
  EXPECT_TRUE(available.contains(*chat)) << *chat << " on " << available;
  EXPECT_FALSE(main->intersects(*chat)) << *main << " and " << *chat;
  EXPECT_LE(main->right(), chat->x) << "the chat beside the demo, on its right";

  const std::string shot = std::string(SCREENSHOT_DIR) + "/halvex-demo-windows-" + screen + ".png";
  EXPECT_EQ(std::system(("import -window root " + shot).c_str()), 0) << shot;
}

}  // namespace
}  // namespace halvex::demo

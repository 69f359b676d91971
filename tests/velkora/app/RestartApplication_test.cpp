#include "velkora/app/RestartApplication.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/halvex/core/TempDir.h"

namespace velkora::app {
namespace {

TEST(RestartApplicationTest, RelaunchesThisExecutableWithItsArgumentsThroughTheShellThenQuits) {
  std::vector<std::string> launched;
  std::string program;
  int quits = 0;
  restartApplication(
      "/opt/velkora/bin/velkora", {"--env", "it's here"},
      [&](const std::string& path, const std::vector<std::string>& arguments) {
        program = path;
        launched = arguments;
        EXPECT_EQ(quits, 0);  // started before the application ends
        return true;
      },
      [&] { ++quits; });
  EXPECT_EQ(program, "/bin/sh");
  EXPECT_EQ(launched, (std::vector<std::string>{"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$@\"",
                                                "/opt/velkora/bin/velkora", "--env", "it's here"}));
  EXPECT_EQ(quits, 1);
}

TEST(RestartApplicationTest, AFailedLaunchIsIgnoredAndTheApplicationQuitsAllTheSame) {
  int quits = 0;
  restartApplication(
      "/nowhere", {}, [](auto&, auto&) { return false; }, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
}

TEST(RestartApplicationTest, TheDetachedChildKeepsOnlyTheStandardDescriptors) {
  halvex::testing::TempDir folder;
  const auto report = folder.path() / "fds";
  // A descriptor this process holds that must not reach the child.
  const int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 3);
  // The shell's own listing opens one descriptor of its own; "ls -1 /proc/$$/fd" lists
  // the shell's, which is the child itself.
  ASSERT_TRUE(spawnDetached("/bin/sh", {"/bin/sh", "-c",
                                        "ls -1 /proc/$$/fd > \"$0.tmp\"; "
                                        "ps -o sid= -p $$ >> \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                        report.string()}));
  for (int i = 0; i < 500 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(held);
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  std::vector<std::string> fds(lines.begin(), lines.end() - 1);
  // 0-2 and the redirection to the report (the shell opens it as 1 after saving the
  // original, which it does on a descriptor of 10 or above).
  for (const auto& fd : fds) {
    const int number = std::stoi(fd);
    EXPECT_TRUE(number <= 2 || number >= 10) << "inherited descriptor " << fd;
  }
  // A session of its own, not this process's.
  EXPECT_NE(std::stoi(lines.back()), ::getsid(0));
  EXPECT_FALSE(spawnDetached("/nonexistent/program", {"/nonexistent/program"}));
}

}  // namespace
}  // namespace velkora::app

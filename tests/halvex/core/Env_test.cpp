/*
 * Exercises PosixEnv against the real system: files in a temporary folder, shell commands and
 * inherited descriptors. The shell commands print what the child process sees, so the checks
 * compare that output and not the calls made to start it. The home directory test is the exception
 * and overrides the two lookups, so that it does not depend on the account running it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "halvex/core/PosixEnv.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A descriptor opened the way Asio opens its sockets: without close-on-exec.
struct LeakyDescriptor {
  LeakyDescriptor() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~LeakyDescriptor() { ::close(fd); }
  int fd;
};

TEST(PosixEnv, ReadTellsMissingUnreadableCorruptAndWholeApart) {
  testing::TempDir dir;
  PosixEnv env;
  { std::ofstream(dir.path() / "file") << "0123456789"; }
  std::filesystem::create_directory(dir.path() / "folder");

  // The limit is inclusive: 10 bytes fit a limit of 10, while the same file with a limit of 9 is
  // reported as corrupt rather than cut short.
  auto whole = env.readFile(dir.path() / "file", 10);
  EXPECT_EQ(whole.state, FileRead::State::ok);
  EXPECT_EQ(whole.contents, "0123456789");
  EXPECT_EQ(whole.stamp, env.fileStamp(dir.path() / "file"));

  EXPECT_EQ(env.readFile(dir.path() / "file", 9).state, FileRead::State::corrupt);
  EXPECT_EQ(env.readFile(dir.path() / "none", 10).state, FileRead::State::missing);
  EXPECT_EQ(env.readFile(dir.path() / "none" / "deeper", 10).state, FileRead::State::missing);
  // A plain blocking open of a fifo without a writer would wait for one, so the read has to return
  // with an error instead of hanging.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(env.readFile(dir.path() / "fifo", 10).state, FileRead::State::unreadable);
  auto folder = env.readFile(dir.path() / "folder", 10);
  EXPECT_EQ(folder.state, FileRead::State::unreadable);
  EXPECT_THAT(folder.error, HasSubstr("folder"));
}

TEST(PosixEnv, AtomicWriteReplacesPrivatelyAndAFailureKeepsTheOldFile) {
  testing::TempDir dir;
  PosixEnv env;
  auto file = dir.path() / "a" / "b" / "file.json";
  // Neither "a" nor "b" exists yet, so the write also has to create the folders, and the one
  // around the file must be closed to other users.
  auto stamp = env.writeFileAtomically(file, "first", 0600);
  EXPECT_EQ(readText(file), "first");
  EXPECT_EQ(stamp, env.fileStamp(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto second = env.writeFileAtomically(file, "second", 0644);
  EXPECT_EQ(readText(file), "second");
  EXPECT_NE(second, stamp);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mode comes from the latest call and is not carried over from the replaced file.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A folder in the file's place cannot be replaced: the write fails, nothing is left behind.
  std::filesystem::create_directory(dir.path() / "taken");
  EXPECT_THROW(env.writeFileAtomically(dir.path() / "taken", "x", 0600), EnvError);
  // A regular file stands where a folder is needed, so the path cannot be created.
  EXPECT_THROW(env.writeFileAtomically(file / "below-a-file", "x", 0600), EnvError);
  EXPECT_EQ(readText(file), "second");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 2);  // "a" and "taken", no temporary file
}

TEST(PosixEnv, RunPassesWordsUntouchedAndCollectsStandardOutput) {
  PosixEnv env;
  ProcessSpec spec;
  // The word after the script becomes $0 and the rest become "$@". printf repeats its format for
  // each of them, so the three fields show that the space, the variable and the star arrived
  // unsplit and unexpanded. The exit code 3 shows that the shell's own status is passed on.
  spec.arguments = {"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$HOME", "*"};
  auto outcome = env.run(spec, 20s);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(outcome.standardOutput, "a b|$HOME|*|");
  EXPECT_FALSE(outcome.timedOut);

  spec.arguments = {"sh", "-c", "cat; echo done"};  // found in PATH; input is /dev/null
  EXPECT_EQ(env.run(spec, 20s).standardOutput, "done\n");
}

TEST(PosixEnv, RunStopsAProcessThatRunsTooLongOrPrintsTooMuch) {
  PosixEnv env;
  ProcessSpec spec;
  spec.arguments = {"/bin/sleep", "30"};
  auto slow = env.run(spec, 100ms);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.exitCode, -1);

  spec.arguments = {"/bin/sh", "-c", "yes"};
  // yes prints without end, so the limit of 1000 bytes is what stops it, long before the 20
  // seconds are over.
  spec.outputLimit = 1000;
  auto loud = env.run(spec, 20s);
  EXPECT_TRUE(loud.outputTooLarge);
  EXPECT_EQ(loud.exitCode, -1);
}

TEST(PosixEnv, AMissingProgramIsAnEnvError) {
  PosixEnv env;
  ProcessSpec spec;
  spec.arguments = {"/nonexistent/velkora-helper"};
  // A program that cannot be started must reach the caller as an exception, not as an exit code.
  // trySpawnDetached() reports the same failure as false.
  EXPECT_THROW(env.run(spec, 5s), EnvError);
  EXPECT_THROW(env.spawnDetached({"/nonexistent/velkora-helper"}), EnvError);
  EXPECT_FALSE(env.trySpawnDetached({"/nonexistent/velkora-helper"}));
}

TEST(PosixEnv, ChildrenGetOnlyTheStandardDescriptors) {
  PosixEnv env;
  LeakyDescriptor leaky;
  // If a standard descriptor were closed, the socket could take its number, and the listing below
  // would then prove nothing.
  ASSERT_GE(leaky.fd, 3);
  ProcessSpec spec;
  // $$ is the shell's own process id. A socket that got through would add a line of its own to the
  // listing.
  spec.arguments = {"/bin/sh", "-c", "ls /proc/$$/fd"};
  auto outcome = env.run(spec, 20s);
  EXPECT_EQ(outcome.standardOutput, "0\n1\n2\n");

  // The detached form too, in a session of its own.
  testing::TempDir dir;
  auto report = dir.path() / "report";
  // (`exec >` redirects without the copy of the old descriptor that the shell
  // keeps for a redirected command.)
  env.spawnDetached({"/bin/sh", "-c",
                     "exec > \"$0.tmp\"; ls /proc/$$/fd; cut -d' ' -f6 /proc/$$/stat; echo $$;"
                     " mv \"$0.tmp\" \"$0\"",
                     report.string()});
  // Nothing waits for a detached process, so the test polls for the file, for about 5 seconds at
  // most.
  for (int i = 0; i < 500 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(10ms);
  std::string text = readText(report);
  ASSERT_THAT(text, ::testing::StartsWith("0\n1\n2\n"));
  // Drops the 6 characters of the three descriptor lines. What is left is the session id and the
  // process id, for example "712\n712\n", and the two are equal for a session leader.
  text = text.substr(6);
  auto lineEnd = text.find('\n');
  EXPECT_EQ(text.substr(0, lineEnd + 1), text.substr(lineEnd + 1)) << "leads a session of its own";
}

TEST(PosixEnv, HomeIsNeverARelativePath) {
  struct Fake : PosixEnv {
    std::optional<std::string> home;
    std::optional<std::filesystem::path> account;
    // Answers the same for whatever variable is asked for, so home stands in for the environment.
    std::optional<std::string> variable(std::string_view) override { return home; }
    std::optional<std::filesystem::path> accountHomeDirectory() override { return account; }
  } env;
  env.home = "/home/me";
  EXPECT_EQ(env.homeDirectory(), std::filesystem::path("/home/me"));
  env.account = "/var/lib/me";
  // An unset, an empty and a relative value are treated alike: the account's directory is used
  // instead.
  for (std::optional<std::string> home :
       {std::optional<std::string>{}, std::optional<std::string>(""),
        std::optional<std::string>("relative")}) {
    env.home = home;
    EXPECT_EQ(env.homeDirectory(), std::filesystem::path("/var/lib/me"));
  }
  env.account.reset();
  // home is still "relative" from the last round of the loop, so with no account directory either
  // there is no result.
  EXPECT_EQ(env.homeDirectory(), std::nullopt);
}

}  // namespace
}  // namespace halvex

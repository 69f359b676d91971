/*
 * Runs the file store and the keyring store through one shared script of reads, writes and
 * removals, then checks what is particular to each. File tests work in a temporary folder and look
 * at modes, malformed content and a write that fails part-way. Keyring tests need a running Secret
 * Service and are skipped unless the environment announces one. They remove what they wrote,
 * because a keyring entry would outlast the process.
 */
#include "halvex/core/SecretStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "halvex/core/FileSecretStore.h"
#include "halvex/core/LibsecretSecretStore.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

using testing::TempDir;

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and cannot stand in a function that has
// a result.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every store must behave the same to its users.
void exerciseStore(SecretStore& store, const std::string& account) {
  EXPECT_EQ(store.read(account), std::nullopt);
  store.write(account, "ABSKfirst-key");
  EXPECT_EQ(store.read(account), "ABSKfirst-key");
  store.write(account, "ABSKsecond-key");
  EXPECT_EQ(store.read(account), "ABSKsecond-key");
  // The second account's name begins with the first's, so a store that matched by prefix would mix
  // them up here and at the removal below.
  store.write(account + "-other", "other");
  EXPECT_EQ(store.read(account), "ABSKsecond-key");
  store.write(account, "");
  EXPECT_EQ(store.read(account), "") << "an empty secret is stored like any other";
  store.remove(account);
  EXPECT_EQ(store.read(account), std::nullopt);
  EXPECT_EQ(store.read(account + "-other"), "other");
  store.remove(account + "-other");
  EXPECT_NO_THROW(store.remove(account)) << "removing a missing secret is no error";
}

TEST(FileSecretStore, StoresReplacesAndRemovesPerAccount) {
  TempDir dir;
  FileSecretStore store(dir.path() / "velkora" / "secrets.json");
  exerciseStore(store, "AWSBedrockAPIKey");
}

TEST(FileSecretStore, FileIsPrivateToTheUserAndSurvivesANewInstance) {
  TempDir dir;
  const auto folder = dir.path() / "config" / "velkora";
  const auto file = folder / "secrets.json";
  const mode_t oldMask = ::umask(0);  // the widest umask must not widen the modes
  FileSecretStore(file).write("AWSBedrockAPIKey", "ABSKkey");
  ::umask(oldMask);

  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(FileSecretStore(file).read("AWSBedrockAPIKey"), "ABSKkey");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename(), "secrets.json") << "no temporary file is left behind";
  }
}

TEST(FileSecretStore, TightensAFileOthersCouldRead) {
  TempDir dir;
  const auto file = dir.path() / "secrets.json";
  { std::ofstream(file) << R"({"AWSBedrockAPIKey":"ABSKkey"})"; }
  ::chmod(file.c_str(), 0644);
  // The read alone narrows the mode from 0644 to 0600; nothing calls write() here.
  EXPECT_EQ(FileSecretStore(file).read("AWSBedrockAPIKey"), "ABSKkey");
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(FileSecretStore, MalformedFileFailsWithoutLeakingOrLosingIt) {
  // In the third text the entry asked for is a proper string, but the 42 beside it makes the whole
  // file malformed, so even read("a") fails.
  const std::string cases[] = {"not json", R"(["ABSKsecret"])", R"({"a":"ABSKsecret","b":42})"};
  for (const std::string& text : cases) {
    TempDir dir;
    const auto file = dir.path() / "secrets.json";
    { std::ofstream(file) << text; }
    FileSecretStore store(file);
    try {
      store.read("a");
      ADD_FAILURE() << "read of " << text << " should fail";
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(std::string(error.what()).find("ABSKsecret"), std::string::npos) << error.what();
    }
    EXPECT_THROW(store.write("a", "new"), SecretStoreError) << text;
    EXPECT_EQ(contentsOf(file), text) << "a file we cannot read is never overwritten";
  }
}

TEST(FileSecretStore, FailedWriteKeepsTheOldSecret) {
  TempDir dir;
  const auto file = dir.path() / "secrets.json";
  FileSecretStore store(file);
  store.write("AWSBedrockAPIKey", "ABSKold");

  // The file-size limit makes the write fail half-way, as a full disk would.
  auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Passing the limit raises SIGXFSZ, which ends the process by default; with the signal ignored,
  // the write call fails and the store can report it.
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  // The 4096-byte secret cannot fit in 64 bytes. Only the soft limit is lowered, so the process
  // may raise it again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(store.write("AWSBedrockAPIKey", std::string(4096, 'x')), SecretStoreError);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(store.read("AWSBedrockAPIKey"), "ABSKold");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "secrets.json") << "the partial file is removed";
  }
}

// Only the exact value 1 counts; with the variable unset or holding other text, the keyring tests
// are skipped.
bool keyringAvailable() {
  const char* flag = std::getenv("VELKORA_KEYRING_AVAILABLE");
  return flag != nullptr && std::string(flag) == "1";
}

TEST(LibsecretSecretStore, StoresReplacesAndRemovesInTheSessionKeyring) {
  if (!keyringAvailable()) GTEST_SKIP() << "needs a Secret Service (scripts/with-keyring.sh)";
  LibsecretSecretStore store("VelkoraTest");
  ASSERT_TRUE(store.available());
  // The process id in the account name keeps test runs that share one session keyring apart.
  exerciseStore(store, "AWSBedrockAPIKey-" + std::to_string(::getpid()));
}

TEST(LibsecretSecretStore, ServicesDoNotShareSecrets) {
  if (!keyringAvailable()) GTEST_SKIP() << "needs a Secret Service (scripts/with-keyring.sh)";
  const std::string account = "shared-" + std::to_string(::getpid());
  LibsecretSecretStore one("VelkoraTestOne");
  LibsecretSecretStore two("VelkoraTestTwo");
  one.write(account, "one");
  EXPECT_EQ(two.read(account), std::nullopt);
  one.remove(account);
}

TEST(LibsecretSecretStore, RefusesASecretItCannotKeepWhole) {
  if (!keyringAvailable()) GTEST_SKIP() << "needs a Secret Service (scripts/with-keyring.sh)";
  LibsecretSecretStore store("VelkoraTest");
  const std::string account = "nul-" + std::to_string(::getpid());
  store.write(account, "old");
  // The explicit length 5 keeps the NUL inside the string. Read as a C string it would end after
  // "ab", so the store must refuse it rather than save a shortened secret over "old".
  EXPECT_THROW(store.write(account, std::string("ab\0cd", 5)), SecretStoreError);
  EXPECT_EQ(store.read(account), "old");
  store.remove(account);
}

TEST(MakeSecretStore, ChoosesTheKeyringWhenOneAnswers) {
  if (!keyringAvailable()) GTEST_SKIP() << "needs a Secret Service (scripts/with-keyring.sh)";
  TempDir dir;
  SecretStoreChoice choice = makeSecretStore("VelkoraTest", dir.path() / "secrets.json");
  EXPECT_NE(dynamic_cast<LibsecretSecretStore*>(choice.store.get()), nullptr);
  EXPECT_EQ(choice.warning, std::nullopt);
}

}  // namespace
}  // namespace halvex

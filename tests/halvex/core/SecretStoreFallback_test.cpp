#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "halvex/core/FileSecretStore.h"
#include "halvex/core/SecretStore.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

// Its own program: the D-Bus connection of a process is made once, so the
// session without a Secret Service must be set up before anything touches it.
TEST(MakeSecretStore, FallsBackToAPrivateFileWhenNoSecretServiceAnswers) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkora-test-bus", 1);
  ::unsetenv("DISPLAY");
  testing::TempDir dir;
  const auto file = dir.path() / "velkora" / "secrets.json";

  SecretStoreChoice choice = makeSecretStore("Velkora", file);
  auto* fileStore = dynamic_cast<FileSecretStore*>(choice.store.get());
  ASSERT_NE(fileStore, nullptr);
  EXPECT_EQ(fileStore->path(), file);
  ASSERT_TRUE(choice.warning.has_value());
  EXPECT_NE(choice.warning->find(file.string()), std::string::npos) << *choice.warning;

  choice.store->write("AWSBedrockAPIKey", "ABSKfallback");
  EXPECT_EQ(choice.store->read("AWSBedrockAPIKey"), "ABSKfallback");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace halvex

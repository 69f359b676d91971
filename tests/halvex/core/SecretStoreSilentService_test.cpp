#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "halvex/core/FileSecretStore.h"
#include "halvex/core/SecretStore.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

// Its own program: the D-Bus connection of a process is made once. The session bus here
// takes connections and never says a word, as a hung bus or keyring daemon does; without
// a bound the probe would wait for it for ever.
TEST(MakeSecretStore, GivesUpOnABusThatNeverAnswersAndFallsBackToTheFile) {
  testing::TempDir dir;
  const auto socketPath = dir.path() / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections complete in the backlog; nothing ever accepts or answers them.
  ASSERT_EQ(::listen(listener, 16), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);
  ::unsetenv("DISPLAY");
  const auto file = dir.path() / "secrets.json";

  SecretStoreChoice choice = makeSecretStore("Velkora", file, std::chrono::milliseconds(300));
  auto* fileStore = dynamic_cast<FileSecretStore*>(choice.store.get());
  ASSERT_NE(fileStore, nullptr);
  EXPECT_EQ(fileStore->path(), file);
  ASSERT_TRUE(choice.warning.has_value());
  EXPECT_NE(choice.warning->find(file.string()), std::string::npos) << *choice.warning;
  ::close(listener);
}

}  // namespace
}  // namespace halvex

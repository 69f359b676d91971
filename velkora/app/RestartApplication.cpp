#include "velkora/app/RestartApplication.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

extern char** environ;

namespace velkora::app {

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  bool prepared = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // Its own session, so a terminal's hang-up or a signal to this process's group does not
  // reach the new instance, and no signal blocked, whatever the spawning thread blocks.
  sigset_t none;
  sigemptyset(&none);
  prepared = prepared && posix_spawnattr_setsigmask(&attributes, &none) == 0;
  prepared = prepared && posix_spawnattr_setflags(&attributes,
                                                  POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK) == 0;
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool started = prepared && posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                               argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

void restartApplication(const std::string& executable, const std::vector<std::string>& arguments,
                        const ProcessLauncher& launch, const std::function<void()>& quit) {
  // The shell waits a second so that this instance has released the port and its
  // single-instance socket; "$0" and "$@" pass the path and arguments unchanged.
  std::vector<std::string> command{"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$@\"", executable};
  command.insert(command.end(), arguments.begin(), arguments.end());
  (void)launch("/bin/sh", command);
  quit();
}

std::string currentExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace velkora::app

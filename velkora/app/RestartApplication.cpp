#include "velkora/app/RestartApplication.h"

#include <filesystem>
#include <system_error>

#include "halvex/core/Env.h"

namespace velkora::app {

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  // The shared spawner starts its first argument, with only descriptors 0-2, in a
  // session of its own, and reaps it in the background.
  std::vector<std::string> command = arguments;
  if (command.empty())
    command.push_back(program);
  else
    command.front() = program;
  return halvex::Env::standard().trySpawnDetached(command);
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

#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkora::app {

// Starts `program` with `arguments` (argv[0] first) as a detached process that keeps only
// the standard descriptors 0-2; true when it started. Nothing waits for it.
using ProcessLauncher =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

// Starts `program` in a new session with every descriptor above 2 closed, so the child
// holds no socket or file of this process (the server's port is free once this one
// exits). Nothing waits for the child here; it is not in this process's group.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// Relaunches the application: starts `/bin/sh -c 'sleep 1; exec "$0" "$@"'` with this
// executable and `arguments` (the program's own, without argv[0]) through `launch`, then
// calls `quit`. A launch that fails is ignored: the application quits all the same.
void restartApplication(const std::string& executable, const std::vector<std::string>& arguments,
                        const ProcessLauncher& launch, const std::function<void()>& quit);

// The running executable (/proc/self/exe).
std::string currentExecutable();

}  // namespace velkora::app

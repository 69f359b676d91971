#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velkora::http {

// How many event-loop threads the server runs: one per CPU the process may actually
// use. More loops than CPUs only preempt one another and lengthen the tail; the
// machine's hardware thread count overstates what a pinned process (taskset, cpuset)
// or a container with a CPU quota gets.
//
// Every function here is safe to call from any thread; none keeps state.

// The name of the environment variable that sets the count outright.
inline constexpr std::string_view kThreadsVariable = "VELKORA_THREADS";
// The largest count the variable may ask for.
inline constexpr std::size_t kMaxThreads = 1024;

// The CPU time the control groups grant this process, in CPUs (a quota of 150 ms per
// 100 ms period is 1.5), read below `root` ("/" on a real system; a fake tree in
// tests): the process's groups from `root`/proc/self/cgroup, their mounts from
// `root`/proc/self/mountinfo, and the limits from cgroup v2's cpu.max and v1's
// cpu.cfs_quota_us / cpu.cfs_period_us, of the process's group and of every group
// above it (the tightest counts). None when no limit is set or nothing can be read:
// an unreadable file is not a limit.
std::optional<double> cgroupCpuLimit(const std::filesystem::path& root);

// The number of CPUs in this process's affinity mask; none when it cannot be read.
std::optional<std::size_t> affinityCpuCount();

// The value of the override variable: a whole number from 1 to kMaxThreads, or none
// when `text` is empty. Throws std::invalid_argument with a message for the user on
// anything else.
std::optional<std::size_t> parseThreadsOverride(std::string_view text);

// The loop count from its inputs: `override` when given; otherwise the affinity mask's
// CPUs and the quota rounded up (a fraction of a CPU still deserves a loop), whichever
// is smaller, with `hardwareThreads` standing in when neither is known; at least 1.
std::size_t eventLoopThreadCount(std::optional<std::size_t> affinityCpus,
                                 std::optional<double> cgroupCpus, std::size_t hardwareThreads,
                                 std::optional<std::size_t> override = std::nullopt);

// The loop count for this process: the above from its affinity, its control groups
// under "/" and the override variable. An override that does not parse is ignored
// here (the programs refuse it at start-up, where it can still be said).
std::size_t eventLoopThreadCountForProcess();

}  // namespace velkora::http

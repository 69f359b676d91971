/*
 * Works out how many event-loop threads to run by combining an optional override, the scheduler's
 * affinity mask and the CPU quotas of control groups. The quota path parses mountinfo into
 * CPU-relevant mounts and the cgroup file into the process's own groups, pairs the two by
 * hierarchy version, then climbs each pair's folders for the smallest limit. The parsing helpers
 * pass string views into text owned by their caller, so that text must outlive them. An absent
 * optional means "no information" throughout, which lets the final choice fall through to the next
 * source.
 */
#include "velkora/http/CpuBudget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkora::http {
namespace {

namespace fs = std::filesystem;

// Copies the stream to its end instead of asking for a size first, since files under /proc report
// a size of zero. An empty file gives an empty string; only a failed open or read gives none.
std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The pieces point into `text`, so the caller keeps the underlying string alive. Adjacent
// separators produce empty pieces, and empty input produces one empty piece, so the result always
// has an element 0.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Dropping empty pieces also removes the one that split() leaves after the file's final newline.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  for (auto line : split(text, '\n')) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
  // Kernel files end in a newline, which from_chars would leave unread and so fail the whole-text
  // check below: "100000\n" has to become "100000" first.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// mountinfo writes blanks and backslashes in paths as octal escapes (\040).
std::string unescape(std::string_view text) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound still admits an escape that ends the text, where i + 3 is the last index. A
    // backslash without three octal digits after it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
        isOctal(text[i + 3])) {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The loop's own ++i then steps past
      // the fourth character.
      result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                  (text[i + 3] - '0'));
      i += 3;
      continue;
    }
    result += text[i];
  }
  return result;
}

struct CgroupMount {
  bool v2 = false;
  std::string hierarchyRoot;  // the group of the hierarchy seen at the mount point
  std::string mountPoint;
};

// Keeps the v2 mounts and those v1 mounts whose options name "cpu"; other v1 hierarchies carry no
// CPU quota.
std::vector<CgroupMount> cpuMounts(std::string_view mountinfo) {
  std::vector<CgroupMount> mounts;
  for (auto line : lines(mountinfo)) {
    // A varying number of optional fields precedes the lone dash, so the file system type can only
    // be found by counting from the dash. In "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2
    // rw", before[3] is "/", before[4] is "/sys/fs/cgroup" and after[0] is "cgroup2".
    auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    auto before = split(line.substr(0, dash), ' ');
    auto after = split(line.substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    CgroupMount mount;
    if (after[0] == "cgroup2") {
      mount.v2 = true;
    } else if (after[0] == "cgroup") {
      auto options = split(after[2], ',');
      if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
    } else {
      continue;
    }
    mount.hierarchyRoot = unescape(before[3]);
    mount.mountPoint = unescape(before[4]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// The process's group in the v2 hierarchy and in the v1 hierarchy holding "cpu".
struct ProcessGroups {
  std::optional<std::string> v2;
  std::optional<std::string> v1Cpu;
};

ProcessGroups processGroups(std::string_view cgroupFile) {
  ProcessGroups groups;
  for (auto line : lines(cgroupFile)) {
    auto first = line.find(':');
    // Only the first two colons separate fields, so a path that itself contains colons stays
    // whole.
    auto second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    auto controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    // "0::/app" is the v2 entry, while "4:cpu,cpuacct:/app" sets v1Cpu. Names are compared whole,
    // so "cpuset" or "cpuacct" alone does not count as "cpu".
    if (line.substr(0, first) == "0" && controllers.empty()) {
      groups.v2 = std::move(path);
    } else {
      auto names = split(controllers, ',');
      if (std::find(names.begin(), names.end(), "cpu") != names.end())
        groups.v1Cpu = std::move(path);
    }
  }
  return groups;
}

// The file holds quota and period on one line: "150000 100000" gives 1.5, and "max" in place of
// the quota means unlimited.
std::optional<double> v2Limit(const fs::path& folder) {
  auto text = readText(folder / "cpu.max");
  if (!text) return std::nullopt;
  auto fields = split(*text, ' ');
  if (fields.size() < 2 || fields[0] == "max") return std::nullopt;
  auto quota = number<long long>(fields[0]);
  auto period = number<long long>(fields[1]);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> v1Limit(const fs::path& folder) {
  auto quotaText = readText(folder / "cpu.cfs_quota_us");
  auto periodText = readText(folder / "cpu.cfs_period_us");
  if (!quotaText || !periodText) return std::nullopt;
  auto quota = number<long long>(*quotaText);
  auto period = number<long long>(*periodText);
  // An unlimited v1 group reports a quota of -1, which is rejected here along with a zero period
  // that would break the division.
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The tightest limit from the process's group up to the mount's top. A group the
// mount does not show (a container that sees only its own subtree mounted at the top,
// while /proc/self/cgroup names the host's path) is skipped on the way up.
std::optional<double> limitAlong(const fs::path& root, const CgroupMount& mount,
                                 const std::string& group) {
  // Appending an absolute path to `root` would replace it, so the mount point is made relative
  // first to stay below `root`.
  const fs::path top = root / fs::path(mount.mountPoint).relative_path();
  fs::path inside = fs::path(group).lexically_normal();
  const fs::path hierarchyRoot = fs::path(mount.hierarchyRoot).lexically_normal();
  // With hierarchy root "/pod" and group "/pod/app" this gives "app", so the climb starts at
  // top/app. A group outside the mounted subtree gives a path starting with "..", and the climb
  // then starts at the mount's top rather than leaving it.
  inside = inside.lexically_relative(hierarchyRoot);
  if (inside.empty() || *inside.begin() == "..") inside = ".";
  fs::path folder = (top / inside).lexically_normal();

  std::optional<double> tightest;
  // A parent's quota also binds its children, so the climb goes on after a limit is found. The
  // depth bound ends the loop even if the folder never compares equal to the top.
  for (int depth = 0; depth < 64; ++depth) {
    auto limit = mount.v2 ? v2Limit(folder) : v1Limit(folder);
    if (limit && (!tightest || *limit < *tightest)) tightest = limit;
    if (folder == top.lexically_normal() || !folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
  return tightest;
}

}  // namespace

std::optional<double> cgroupCpuLimit(const fs::path& root) {
  auto mountinfo = readText(root / "proc/self/mountinfo");
  auto cgroupFile = readText(root / "proc/self/cgroup");
  if (!mountinfo || !cgroupFile) return std::nullopt;
  const ProcessGroups groups = processGroups(*cgroupFile);
  std::optional<double> tightest;
  // v1 and v2 hierarchies can be mounted side by side, so each mount is measured against the group
  // of its own version and the smallest result wins.
  for (const auto& mount : cpuMounts(*mountinfo)) {
    const auto& group = mount.v2 ? groups.v2 : groups.v1Cpu;
    if (!group) continue;
    auto limit = limitAlong(root, mount, *group);
    if (limit && (!tightest || *limit < *tightest)) tightest = limit;
  }
  return tightest;
}

std::optional<std::size_t> affinityCpuCount() {
  // The mask grows with the machine; a fixed cpu_set_t stops at 1,024 CPUs.
  for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? std::optional<std::size_t>(count) : std::nullopt;
    }
    // Saved before CPU_FREE, which may change errno. EINVAL says the mask is smaller than the
    // kernel's, so the next round doubles it; other errors would not be cured by more room.
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> parseThreadsOverride(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "8x" is caught by `end`, and a
  // sign or leading blank fails outright.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kMaxThreads) {
    throw std::invalid_argument(std::string(kThreadsVariable) +
                                " must be a whole number from 1 to " + std::to_string(kMaxThreads) +
                                ", not \"" + std::string(text) + "\"");
  }
  return value;
}

std::size_t eventLoopThreadCount(std::optional<std::size_t> affinityCpus,
                                 std::optional<double> cgroupCpus, std::size_t hardwareThreads,
                                 std::optional<std::size_t> override) {
  if (override) return std::max<std::size_t>(*override, 1);
  std::optional<std::size_t> count = affinityCpus;
  if (cgroupCpus && *cgroupCpus > 0) {
    const double rounded = std::ceil(*cgroupCpus);
    // The cap is applied while the value is still a double, because converting one too large for
    // size_t is undefined. With 8 affinity CPUs and a quota of 1.5, the quota rounds to 2 and the
    // count is 2.
    const auto quota = rounded >= static_cast<double>(kMaxThreads)
                           ? kMaxThreads
                           : static_cast<std::size_t>(rounded);
    count = count ? std::min(*count, quota) : quota;
  }
  // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
  return std::max<std::size_t>(count.value_or(hardwareThreads), 1);
}

std::size_t eventLoopThreadCountForProcess() {
  std::optional<std::size_t> override;
  if (const char* text = std::getenv(std::string(kThreadsVariable).c_str())) {
    try {
      override = parseThreadsOverride(text);
    } catch (const std::invalid_argument&) {
    }
  }
  return eventLoopThreadCount(affinityCpuCount(), cgroupCpuLimit("/"),
                              std::thread::hardware_concurrency(), override);
}

}  // namespace velkora::http

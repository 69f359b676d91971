/*
 * Checks the steps that decide how many event loop threads to run. The cgroup tests write small
 * proc and cgroup trees under a temporary directory and pass that directory to cgroupCpuLimit as
 * its root, so the machine's own limits play no part. The others feed eventLoopThreadCount and
 * parseThreadsOverride plain values. The affinity test is the exception: it changes the real CPU
 * mask of the running thread and has to put it back.
 */
#include "velkora/http/CpuBudget.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace velkora::http {
namespace {

namespace fs = std::filesystem;

// A fake file-system root holding /proc/self/{cgroup,mountinfo} and cgroup folders.
class FakeRoot {
 public:
  // relative_path() drops the leading slash; joining an absolute path would discard the temporary
  // directory and write to the real one. The stream is a temporary, so the text is flushed by the
  // end of the statement, and a second write to the same path replaces the first.
  void write(const std::string& path, const std::string& text) {
    const fs::path file = dir_.path() / fs::path(path).relative_path();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  std::optional<double> limit() const { return cgroupCpuLimit(dir_.path()); }

 private:
  halvex::testing::TempDir dir_;
};

// The fourth field is the root within the cgroup file system, the fifth the mount point, and the
// type follows the lone dash.
constexpr const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// A hybrid machine: v1 hierarchies for the controllers, v2 mounted aside without them.
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(CpuBudgetTest, CgroupV2QuotaIsTheTightestOfTheGroupAndItsAncestors) {
  FakeRoot root;
  root.write("/proc/self/mountinfo", kV2Mount);
  root.write("/proc/self/cgroup", "0::/user.slice/app.scope\n");
  root.write("/sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n");
  // cpu.max holds quota and period: 250000 / 100000 gives 2.5 CPUs. The group itself says max, so
  // its parent's limit is the one that holds.
  root.write("/sys/fs/cgroup/user.slice/cpu.max", "250000 100000\n");
  EXPECT_EQ(root.limit(), 2.5);

  // Now the group's own 50000 / 100000 = 0.5 is below the parent's 2.5. The files are read again
  // on each limit() call.
  root.write("/sys/fs/cgroup/user.slice/app.scope/cpu.max", "50000 100000\n");
  EXPECT_EQ(root.limit(), 0.5);
}

TEST(CpuBudgetTest, ContainerSeeingOnlyItsOwnGroupAtTheTopOfTheMount) {
  // Without a cgroup namespace the file names the host's path, which the container's
  // mount does not show; the limit sits at the mount's top.
  FakeRoot root;
  root.write("/proc/self/mountinfo", kV2Mount);
  root.write("/proc/self/cgroup", "0::/system.slice/docker-4f2a.scope\n");
  // No folder exists for the docker group's path, so the search has to go on up to the mount's
  // top, where 400000 / 100000 gives 4.
  root.write("/sys/fs/cgroup/cpu.max", "400000 100000\n");
  EXPECT_EQ(root.limit(), 4.0);
}

TEST(CpuBudgetTest, CgroupV1QuotaOnAHybridMachine) {
  FakeRoot root;
  root.write("/proc/self/mountinfo", kHybridMounts);
  // Each line is hierarchy:controllers:path. The cpu,cpuacct line puts the process in /batch,
  // while the 0:: line is its v2 group, here the top.
  root.write("/proc/self/cgroup", "4:cpuset:/\n3:cpu,cpuacct:/batch\n0::/\n");
  root.write("/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "300000\n");
  root.write("/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
  // In v1 a quota of -1 means no limit, so the top group adds nothing and batch's 300000 / 100000
  // = 3 stands.
  root.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  root.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(root.limit(), 3.0);

  // A v2 limit beside it counts as well; the smaller wins.
  root.write("/sys/fs/cgroup/unified/cpu.max", "200000 100000\n");
  EXPECT_EQ(root.limit(), 2.0);
}

TEST(CpuBudgetTest, NoLimitWhenUnlimitedMissingOrUnreadable) {
  struct Case {
    const char* name;
    const char* mountinfo;
    const char* cgroup;
    const char* file;
    const char* text;
  };
  // Each case must end in no limit rather than an error or a number. The last two hold a
  // well-formed cpu.max that must not count, because no cgroup mount is listed or the process has
  // no 0:: line.
  const Case cases[] = {
      {"v2 max", kV2Mount, "0::/a\n", "/sys/fs/cgroup/a/cpu.max", "max 100000\n"},
      {"v1 -1", kHybridMounts, "3:cpu,cpuacct:/\n", "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us",
       "-1\n"},
      {"garbage", kV2Mount, "0::/a\n", "/sys/fs/cgroup/a/cpu.max", "lots 100000\n"},
      {"zero period", kV2Mount, "0::/a\n", "/sys/fs/cgroup/a/cpu.max", "100000 0\n"},
      {"no cgroup mount", "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n", "0::/a\n",
       "/sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
      {"no v2 group", kV2Mount, "3:cpu:/a\n", "/sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
  };
  for (const auto& c : cases) {
    FakeRoot root;
    root.write("/proc/self/mountinfo", c.mountinfo);
    root.write("/proc/self/cgroup", c.cgroup);
    root.write(c.file, c.text);
    // Only the v1 case has a mount that leads here. With a valid period in place, its missing
    // limit comes from the -1 and not from an absent file.
    root.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(root.limit(), std::nullopt) << c.name;
  }
  FakeRoot empty;
  EXPECT_EQ(empty.limit(), std::nullopt);
}

TEST(CpuBudgetTest, LoopCountIsTheSmallerOfAffinityAndQuotaAtLeastOne) {
  struct Case {
    std::optional<std::size_t> affinity;
    std::optional<double> quota;
    std::size_t hardware;
    std::optional<std::size_t> override;
    std::size_t expected;
  };
  // The result is the smaller of affinity and quota, with the quota rounded up: 1.5 gives 2 and
  // 0.1 gives 1. The hardware count stands in when affinity is unknown, and an override beats them
  // all, as 12 does over 4 and 2.0.
  const Case cases[] = {
      {4, std::nullopt, 16, std::nullopt, 4},  // pinned to four of sixteen
      {16, 2.0, 16, std::nullopt, 2},          // a quota of two CPUs
      {16, 1.5, 16, std::nullopt, 2},          // a part CPU still gets a loop
      {2, 8.0, 16, std::nullopt, 2},           // affinity tighter than the quota
      {16, 0.1, 16, std::nullopt, 1},          // a tenth of a CPU
      {std::nullopt, std::nullopt, 8, std::nullopt, 8},
      {std::nullopt, 3.0, 8, std::nullopt, 3},
      {std::nullopt, std::nullopt, 0, std::nullopt, 1},  // nothing known at all
      {4, 2.0, 16, 12, 12},                              // the variable decides
      {16, 1e12, 16, std::nullopt, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eventLoopThreadCount(c.affinity, c.quota, c.hardware, c.override), c.expected)
        << "affinity " << c.affinity.value_or(0) << " quota " << c.quota.value_or(0) << " hardware "
        << c.hardware << " override " << c.override.value_or(0);
  }
}

TEST(CpuBudgetTest, OverrideIsAWholeNumberFromOneToTheCap) {
  // Empty text counts as no override, while other text that is not a number in range throws.
  EXPECT_EQ(parseThreadsOverride(""), std::nullopt);
  EXPECT_EQ(parseThreadsOverride("1"), 1u);
  EXPECT_EQ(parseThreadsOverride("64"), 64u);
  EXPECT_EQ(parseThreadsOverride(std::to_string(kMaxThreads)), kMaxThreads);
  for (const char* bad : {"0", "-2", " 4", "4 ", "4x", "four", "1025", "99999999999999999999999"}) {
    EXPECT_THROW(parseThreadsOverride(bad), std::invalid_argument) << bad;
  }
}

TEST(CpuBudgetTest, AffinityCountFollowsTheMaskOfTheCallingThread) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // The one CPU is picked from the saved mask, since the kernel refuses a mask without a CPU the
  // thread may use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // This is an EXPECT so that a wrong count does not return early and leave the thread pinned for
  // later tests.
  EXPECT_EQ(affinityCpuCount(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(affinityCpuCount(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace velkora::http

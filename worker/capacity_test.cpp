#include "worker/capacity.h"

#include <gtest/gtest.h>

#include <map>

#include "lib/base/test_temp_dir.h"

namespace vx::worker {
namespace {

struct QuotaCase {
  const char* name;
  std::map<std::string, std::string> files;  // below the cgroup root
  const char* self_cgroup;
  std::optional<double> want;
};

TEST(CgroupCpuQuota, ReadsTheQuotaOfEachLayout) {
  const QuotaCase cases[] = {
      {"v2 pod limited to 2 CPUs, seen from inside its cgroup namespace",
       {{"cpu.max", "200000 100000\n"}},
       "0::/\n",
       2.0},
      {"v2 without a limit", {{"cpu.max", "max 100000\n"}}, "0::/\n", std::nullopt},
      {"v2 half a CPU", {{"cpu.max", "50000 100000\n"}}, "0::/\n", 0.5},
      {"v2 group below a parent with a smaller quota",
       {{"kubepods/cpu.max", "150000 100000\n"}, {"kubepods/pod1/cpu.max", "400000 100000\n"}},
       "0::/kubepods/pod1\n",
       1.5},
      {"v2 host path that the container's mount does not show: the mount's own file",
       {{"cpu.max", "300000 100000\n"}},
       "0::/system.slice/docker-abc.scope\n",
       3.0},
      {"v1 cpu,cpuacct",
       {{"cpu,cpuacct/cpu.cfs_quota_us", "400000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       "12:memory:/\n4:cpu,cpuacct:/\n1:name=systemd:/\n",
       4.0},
      {"v1 separate cpu hierarchy, unlimited",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "2:cpuacct:/\n1:cpu:/\n",
       std::nullopt},
      {"v1 nested group",
       {{"cpu/cpu.cfs_quota_us", "-1\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"cpu/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {"cpu/docker/abc/cpu.cfs_period_us", "100000\n"}},
       "1:cpu:/docker/abc\n",
       2.5},
      {"hybrid: v2 line without cpu.max, v1 cpu holds the quota",
       {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "1:cpu:/\n0::/\n",
       1.0},
      {"garbage in the files counts as no limit",
       {{"cpu.max", "lots\n"}, {"cpu/cpu.cfs_quota_us", "x\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "1:cpu:/\n0::/\n",
       std::nullopt},
      {"no cgroup files at all", {}, "0::/\n", std::nullopt},
      {"unreadable /proc/self/cgroup", {{"cpu.max", "100000 100000\n"}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    auto got = CgroupCpuQuota(dir.path(), c.self_cgroup);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) EXPECT_DOUBLE_EQ(*got, *c.want) << c.name;
  }
}

TEST(UsableCpus, TheAffinityMaskCappedByTheQuotaRoundedUp) {
  struct {
    size_t affinity;
    std::optional<double> quota;
    size_t want;
  } cases[] = {
      {8, std::nullopt, 8}, {8, 2.0, 2}, {8, 1.5, 2}, {2, 16.0, 2}, {8, 0.25, 1}, {0, std::nullopt, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableCpus(c.affinity, c.quota), c.want) << c.affinity;
}

TEST(StreamsForDescriptors, LeavesRoomForTheWorkersOwnDescriptors) {
  EXPECT_EQ(StreamsForDescriptors(1024), 1024 - kReservedDescriptors);
  EXPECT_EQ(StreamsForDescriptors(1048576), 1048576 - kReservedDescriptors);
  EXPECT_EQ(StreamsForDescriptors(20), 16u) << "a tiny limit still admits a few";
  EXPECT_EQ(StreamsForDescriptors(~uint64_t{0}), (size_t{1} << 30) - kReservedDescriptors) << "unlimited";
}

}  // namespace
}  // namespace vx::worker

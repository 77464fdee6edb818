// What one worker can carry: threads for the CPUs it may use, streams for the
// descriptors it may open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vx::worker {

// The CPU quota, in CPUs, that the cgroups named in `self_cgroup` (the text
// of /proc/self/cgroup) put on this process, read below `root` (normally
// /sys/fs/cgroup): the v2 cpu.max, or v1's cpu.cfs_quota_us over
// cpu.cfs_period_us, of the process's own group and of each group above it,
// whichever is smallest. None when no group sets one.
std::optional<double> CgroupCpuQuota(const std::string& root, const std::string& self_cgroup);

// The CPUs of the affinity mask capped by the quota, rounded up; at least 1.
size_t UsableCpus(size_t affinity_cpus, std::optional<double> quota);

// The same for this process: the CPUs its affinity mask allows, lowered by
// the CPU quota of its cgroup (a pod limited to 2 CPUs gets 2 threads even
// on a 64-core node).
size_t UsableCpus();

// Descriptors kept for what is not a session: relay connections, the health
// server, libpq's connects in progress, log and standard streams.
inline constexpr size_t kReservedDescriptors = 64;

// Streams one relay connection may carry when each holds one descriptor (its
// database or API-server socket) under a soft limit of `nofile`.
size_t StreamsForDescriptors(uint64_t nofile);

// The same for this process's RLIMIT_NOFILE.
size_t DefaultMaxStreams();

}  // namespace vx::worker

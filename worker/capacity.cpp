#include "worker/capacity.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vx::worker {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadSmall(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

// "max 100000" or "200000 100000".
std::optional<double> QuotaV2(const fs::path& dir) {
  auto text = ReadSmall(dir / "cpu.max");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string quota;
  double period = 100000;
  in >> quota >> period;
  if (quota.empty() || quota == "max" || period <= 0) return std::nullopt;
  char* end = nullptr;
  double q = std::strtod(quota.c_str(), &end);
  if (end == quota.c_str() || q <= 0) return std::nullopt;
  return q / period;
}

// cpu.cfs_quota_us is -1 when unlimited.
std::optional<double> QuotaV1(const fs::path& dir) {
  auto quota = ReadSmall(dir / "cpu.cfs_quota_us");
  auto period = ReadSmall(dir / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  char* end = nullptr;
  double q = std::strtod(quota->c_str(), &end);
  if (end == quota->c_str() || q <= 0) return std::nullopt;
  double p = std::strtod(period->c_str(), &end);
  if (end == period->c_str() || p <= 0) return std::nullopt;
  return q / p;
}

std::optional<double> Smaller(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The group's own directory and each one above it, up to the mount. Inside
// a container the mount is often the container's own group while
// /proc/self/cgroup still names the host's path: then only the mount
// itself is read.
std::optional<double> WalkUp(const fs::path& mount, const std::string& group,
                             std::optional<double> (*quota)(const fs::path&)) {
  fs::path rel = fs::path(group).relative_path();
  std::error_code ec;
  if (rel.empty() || !fs::is_directory(mount / rel, ec)) return quota(mount);
  std::optional<double> best;
  for (;;) {
    best = Smaller(best, quota(mount / rel));
    if (rel.empty()) break;
    rel = rel.parent_path();
  }
  return best;
}

}  // namespace

std::optional<double> CgroupCpuQuota(const std::string& root, const std::string& self_cgroup) {
  std::optional<double> best;
  std::istringstream lines(self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy-id:controllers:path
    auto a = line.find(':');
    auto b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      best = Smaller(best, WalkUp(root, path, QuotaV2));
      continue;
    }
    std::vector<std::string> names;
    std::istringstream list(controllers);
    for (std::string c; std::getline(list, c, ',');) names.push_back(c);
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    // Mounted as cpu, cpu,cpuacct or cpuacct,cpu depending on the distribution.
    for (const char* dir : {"cpu", "cpu,cpuacct", "cpuacct,cpu"}) {
      std::error_code ec;
      if (fs::is_directory(fs::path(root) / dir, ec)) {
        best = Smaller(best, WalkUp(fs::path(root) / dir, path, QuotaV1));
        break;
      }
    }
  }
  return best;
}

size_t UsableCpus(size_t affinity_cpus, std::optional<double> quota) {
  size_t n = std::max<size_t>(affinity_cpus, 1);
  if (quota) n = std::min(n, static_cast<size_t>(std::ceil(*quota - 1e-9)));
  return std::max<size_t>(n, 1);
}

size_t UsableCpus() {
  size_t affinity = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = CPU_COUNT(&set);
  if (affinity == 0) affinity = std::thread::hardware_concurrency();
  std::ifstream in("/proc/self/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  return UsableCpus(affinity, CgroupCpuQuota("/sys/fs/cgroup", text.str()));
}

size_t StreamsForDescriptors(uint64_t nofile) {
  // Fewer than this and a worker could hardly serve anyone; such a limit is
  // a misconfiguration that the accept path reports per stream.
  constexpr size_t kFloor = 16;
  if (nofile == RLIM_INFINITY || nofile > (uint64_t{1} << 30)) nofile = uint64_t{1} << 30;
  return nofile > kReservedDescriptors + kFloor ? static_cast<size_t>(nofile - kReservedDescriptors) : kFloor;
}

size_t DefaultMaxStreams() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return StreamsForDescriptors(1024);
  return StreamsForDescriptors(lim.rlim_cur);
}

}  // namespace vx::worker

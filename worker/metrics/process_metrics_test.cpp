#include "worker/metrics/process_metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vx::worker::metrics {
namespace {

std::map<std::string, double> Samples(const ProcessMetrics& m) {
  PrometheusText text;
  m.Render(text);
  std::map<std::string, double> out;
  std::istringstream in(text.Text());
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    out[line.substr(0, line.find(' '))] = std::stod(line.substr(line.find(' ') + 1));
  }
  return out;
}

TEST(ProcessMetrics, FiguresOfThisProcess) {
  ProcessMetrics m;
  auto s = Samples(m);
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_virtual_memory_bytes",
                           "process_start_time_seconds", "process_open_fds", "process_max_fds"})
    EXPECT_TRUE(s.count(name)) << name;
  EXPECT_GT(s["process_resident_memory_bytes"], 1 << 20);
  EXPECT_GE(s["process_virtual_memory_bytes"], s["process_resident_memory_bytes"]);
  EXPECT_GE(s["process_cpu_seconds_total"], 0);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(s["process_start_time_seconds"], now + 1);
  EXPECT_GT(s["process_start_time_seconds"], now - 3600);
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(s["process_max_fds"], static_cast<double>(lim.rlim_cur));

  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Samples(m)["process_open_fds"], s["process_open_fds"] + 1);
  close(fd);
}

TEST(ProcessMetrics, AnswersWithNoDescriptorLeft) {
#ifdef VX_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  ProcessMetrics m;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor taken up to a lowered limit.
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  auto s = Samples(m);
  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(s["process_max_fds"], 64);
  EXPECT_GE(s["process_open_fds"], 64);
  EXPECT_GT(s["process_resident_memory_bytes"], 0);
}

}  // namespace
}  // namespace vx::worker::metrics

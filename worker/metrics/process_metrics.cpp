#include "worker/metrics/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vx::worker::metrics {
namespace {

// The whole of a /proc file, read from its start through a kept descriptor.
std::string ReadAt(int fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[1024];
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

// Boot time in seconds since the epoch, the "btime" line of /proc/stat.
double BootTime() {
  FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return 0;
  char line[256];
  double btime = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "btime ", 6) == 0) {
      btime = std::strtod(line + 6, nullptr);
      break;
    }
  }
  std::fclose(f);
  return btime;
}

// Entries of the kept /proc/self/fd directory, without "." and "..".
long CountEntries(int dir_fd) {
  if (dir_fd < 0 || ::lseek(dir_fd, 0, SEEK_SET) != 0) return -1;
  alignas(8) char buf[4096];
  long count = 0;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (n < 0) return -1;
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + pos + 16, sizeof reclen);
      const char* name = buf + pos + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++count;
      pos += reclen;
    }
  }
  return count;
}

}  // namespace

ProcessMetrics::ProcessMetrics() {
  stat_fd_ = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  fd_dir_ = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  boot_time_ = BootTime();
  if (long t = ::sysconf(_SC_CLK_TCK); t > 0) ticks_per_second_ = t;
  if (long p = ::sysconf(_SC_PAGESIZE); p > 0) page_size_ = p;
}

ProcessMetrics::~ProcessMetrics() {
  if (stat_fd_ >= 0) ::close(stat_fd_);
  if (fd_dir_ >= 0) ::close(fd_dir_);
}

void ProcessMetrics::Render(PrometheusText& out) const {
  // Fields after the command name, which is in parentheses and may itself
  // hold blanks and parentheses: field 3 (state) is fields[0].
  const std::string stat = ReadAt(stat_fd_);
  std::vector<std::string_view> fields;
  if (size_t close = stat.rfind(')'); close != std::string::npos) {
    std::string_view rest(stat);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
      size_t start = rest.find_first_not_of(" \n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \n");
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
  }
  auto field = [&](size_t number) -> double {
    return number >= 3 && number - 3 < fields.size() ? std::strtod(std::string(fields[number - 3]).c_str(), nullptr)
                                                     : -1;
  };
  if (fields.size() >= 22) {
    const double ticks = static_cast<double>(ticks_per_second_);
    out.Family("process_cpu_seconds_total", MetricType::Counter, "Total user and system CPU time spent in seconds.");
    out.Sample("process_cpu_seconds_total", {}, (field(14) + field(15)) / ticks);
    out.Family("process_resident_memory_bytes", MetricType::Gauge, "Resident memory size in bytes.");
    out.Sample("process_resident_memory_bytes", {}, static_cast<int64_t>(field(24)) * page_size_);
    out.Family("process_virtual_memory_bytes", MetricType::Gauge, "Virtual memory size in bytes.");
    out.Sample("process_virtual_memory_bytes", {}, static_cast<int64_t>(field(23)));
    if (boot_time_ > 0) {
      out.Family("process_start_time_seconds", MetricType::Gauge,
                 "Start time of the process since unix epoch in seconds.");
      out.Sample("process_start_time_seconds", {}, boot_time_ + field(22) / ticks);
    }
  }
  if (long open = CountEntries(fd_dir_); open >= 0) {
    out.Family("process_open_fds", MetricType::Gauge, "Number of open file descriptors.");
    out.Sample("process_open_fds", {}, static_cast<int64_t>(open));
  }
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    out.Family("process_max_fds", MetricType::Gauge, "Maximum number of open file descriptors.");
    out.Sample("process_max_fds", {},
               lim.rlim_cur == RLIM_INFINITY ? static_cast<double>(INFINITY) : static_cast<double>(lim.rlim_cur));
  }
}

}  // namespace vx::worker::metrics

// The process families every Prometheus client exposes (CPU time, memory,
// descriptors, start time), read from /proc. The files are opened once and
// re-read in place, so a scrape still answers when the process has run out
// of descriptors, which is when these figures matter most.
#pragma once

#include "worker/metrics/prometheus_text.h"

namespace vx::worker::metrics {

class ProcessMetrics {
 public:
  ProcessMetrics();
  ~ProcessMetrics();
  ProcessMetrics(const ProcessMetrics&) = delete;
  ProcessMetrics& operator=(const ProcessMetrics&) = delete;

  // Appends the families whose figures could be read.
  void Render(PrometheusText& out) const;

 private:
  int stat_fd_ = -1;  // /proc/self/stat
  int fd_dir_ = -1;   // /proc/self/fd
  double boot_time_ = 0;
  long ticks_per_second_ = 100;
  long page_size_ = 4096;
};

}  // namespace vx::worker::metrics

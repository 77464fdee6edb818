// The worker holds a descriptor per session (database connections, the
// cluster's API server), and systemd starts services with a soft limit of
// 1024: like the Go runtime, the worker raises its soft limit to the hard
// one at start.
#pragma once

#include <sys/resource.h>

namespace vx::worker {

struct OpenFileLimit {
  rlim_t before = 0;
  rlim_t now = 0;
};

// Raises the soft RLIMIT_NOFILE to the hard limit; what it was and is.
OpenFileLimit RaiseOpenFileLimit();

}  // namespace vx::worker

#include "worker/open_files.h"

namespace vx::worker {

OpenFileLimit RaiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  OpenFileLimit out{lim.rlim_cur, lim.rlim_cur};
  if (lim.rlim_cur != lim.rlim_max) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) out.now = raised.rlim_cur;
  }
  return out;
}

}  // namespace vx::worker

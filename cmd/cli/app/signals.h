// SIGINT and SIGTERM cancel the running command's context instead of
// killing the process, so long-running commands can shut down cleanly. A
// second signal of the same kind ends the process the default way.
#pragma once

#include "lib/base/context.h"

namespace vx::cli {

class SignalCancel {
 public:
  explicit SignalCancel(vx::Context ctx);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;
};

}  // namespace vx::cli

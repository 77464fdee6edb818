// `vx worker up`: the long-lived worker.
#pragma once

#include "cmd/cli/context.h"
#include "worker/run.h"

namespace vx::worker {

// The worker's options as the command line and environment give them.
Result<Options> UpOptions(const cli::CommandContext& c);

Status Up(const cli::CommandContext& c);

}  // namespace vx::worker

// `vx worker up`: the long-lived worker.
#pragma once

#include "cmd/cli/command/worker/relay.h"
#include "cmd/cli/command/worker/token.h"
#include "cmd/cli/context.h"

namespace vx::worker {

// Everything the action takes from outside; Up() uses the real ones.
struct UpDeps {
  Clock* clock = nullptr;
  WorkerTokenAPIFactory token_api;
  RelayDeps relay;
};

Status Up(const cli::CommandContext& c);
Status UpWith(const cli::CommandContext& c, const UpDeps& deps);

}  // namespace vx::worker

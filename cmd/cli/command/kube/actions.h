// Actions of `vx kube ...`.
#pragma once

#include "cmd/cli/context.h"

namespace vx::cmd::kube {

Status Credentials(const cli::CommandContext& cmd);
Status ClusterList(const cli::CommandContext& cmd);
Status ConfigUpdate(const cli::CommandContext& cmd);
Status Ctx(const cli::CommandContext& cmd);

void RegisterActions(cli::ActionRegistry& r);

}  // namespace vx::cmd::kube

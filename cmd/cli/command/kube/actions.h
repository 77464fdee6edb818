// Actions of `vx kube ...`.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/context.h"
#include "pkg/client/client.h"

namespace vx::cmd::kube {

Status Credentials(const cli::CommandContext& cmd);
Status ClusterList(const cli::CommandContext& cmd);
Status ConfigUpdate(const cli::CommandContext& cmd);
Status Ctx(const cli::CommandContext& cmd);

// The organization's clusters; none when the service answers without a list.
Result<std::vector<types::KubernetesCluster>> OrgClusters(const Context& ctx, client::Client& api,
                                                          const std::string& org);

void RegisterActions(cli::ActionRegistry& r);

}  // namespace vx::cmd::kube

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/org_resources.h"

namespace vx::cmd::kube {

Result<std::vector<types::KubernetesCluster>> OrgClusters(const Context& ctx, client::Client& api,
                                                          const std::string& org) {
  auto resp = api.ListKubernetesClustersWithResponse(ctx, org, {types::kFilterAll});
  if (!resp) return Fail(resp.error());
  if (!resp->JSON200) return std::vector<types::KubernetesCluster>{};
  return std::vector<types::KubernetesCluster>(resp->JSON200->clusters);
}

Status ClusterList(const cli::CommandContext& cmd) {
  return cli::PrintOrgResources(
      cmd, "clusters",
      [](const Context& ctx, client::Client& api, const std::string& org) -> Result<std::vector<cli::OrgResource>> {
        auto clusters = OrgClusters(ctx, api, org);
        if (!clusters) return Fail(clusters.error());
        std::vector<cli::OrgResource> out;
        for (const auto& cl : *clusters) out.push_back({cl.id, cl.slug, cl.status});
        return out;
      });
}

}  // namespace vx::cmd::kube

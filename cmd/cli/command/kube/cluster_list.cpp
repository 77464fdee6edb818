#include <iostream>

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/output.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"
#include "pkg/table/table.h"

namespace vx::cmd::kube {

// --output json: [{"id", "slug", "status"}, ...].
Status ClusterList(const cli::CommandContext& cmd) {
  auto json = cli::WantJSON(cmd);
  if (!json) return Fail(json.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto c = clientcert::NewCloudClient(cmd.Ctx(), cmd.String("api-url"));
  if (!c) return Fail(c.error());
  auto resp = (*c)->ListKubernetesClustersWithResponse(cmd.Ctx(), *org, {types::kFilterAll});
  if (!resp) return Fail(resp.error());
  if (*json) {
    auto list = nlohmann::ordered_json::array();
    if (resp->JSON200)
      for (const auto& r : resp->JSON200->clusters)
        list.push_back({{"id", r.id}, {"slug", r.slug}, {"status", r.status}});
    return cli::PrintJSON(list);
  }
  if (!resp->JSON200 || resp->JSON200->clusters.empty()) {
    pesk::Infof("You do not have any clusters in your org: %s", *org);
    return Ok();
  }
  table::Table t(std::cout);
  t.Columns({"ID", "Slug", "Status"});
  for (const auto& cl : resp->JSON200->clusters) t.Row({cl.id, cl.slug, cl.status});
  return t.Flush();
}

}  // namespace vx::cmd::kube

// `vx worker list`: the workers registered with the current organization.
#include <iostream>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"
#include "pkg/table/table.h"

namespace vx::cmd::workerlist {

namespace {

// Compact JSON: ["a","b"], [] or null.
std::string JSONList(const types::List<std::string>& l) { return types::Encode(l); }

}  // namespace

Status List(const cli::CommandContext& c) {
  auto api = client::New(c.Ctx(), oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto resp = (*api)->ListWorkersWithResponse(c.Ctx(), *org);
  if (!resp) return Fail(resp.error());
  if (!resp->JSON200)
    return Fail(fmt::format("Velmora Cloud answered with status {} but without the worker list", resp->StatusCode()));
  if (resp->JSON200->workers.empty()) {
    pesk::Infof("You do not have any workers in your org: %s", *org);
    return Ok();
  }
  table::Table t(std::cout);
  t.Columns({"Name", "Postgres Databases", "Kubernetes Clusters", "Hostname"});
  for (const auto& w : resp->JSON200->workers)
    t.Row({w.name, JSONList(w.postgresDatabases), JSONList(w.kubernetesClusters), w.hostname});
  return t.Flush();
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("worker list", List); }

}  // namespace vx::cmd::workerlist

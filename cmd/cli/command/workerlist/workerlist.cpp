// `vx worker list`: the workers registered with the current organization.
#include <iostream>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"
#include "pkg/table/table.h"

namespace vx::cmd::workerlist {

namespace {

// Compact JSON: ["a","b"], [] or null.
std::string JSONList(const types::List<std::string>& l) { return types::Encode(l); }

}  // namespace

// --output json: the worker records as the service lists them, lists as arrays.
Status List(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = client::New(c.Ctx(), oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto resp = (*api)->ListWorkersWithResponse(c.Ctx(), *org);
  if (!resp) return Fail(resp.error());
  if (!resp->JSON200)
    return Fail(fmt::format("Velmora Cloud answered with status {} but without the worker list", resp->StatusCode()));
  if (*json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& w : resp->JSON200->workers)
      list.push_back({{"id", w.id},
                      {"name", w.name},
                      {"hostname", w.hostname},
                      {"postgresDatabases", std::vector<std::string>(w.postgresDatabases)},
                      {"kubernetesClusters", std::vector<std::string>(w.kubernetesClusters)}});
    return cli::PrintDocument(*json, list);
  }
  if (resp->JSON200->workers.empty() && json->format != cli::Format::Name) {
    pesk::Infof("You do not have any workers in your org: %s", *org);
    return Ok();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& w : resp->JSON200->workers)
    rows.push_back({w.name, JSONList(w.postgresDatabases), JSONList(w.kubernetesClusters), w.hostname});
  return cli::PrintRows(*json, std::cout, {"Name", "Postgres Databases", "Kubernetes Clusters", "Hostname"}, rows);
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("worker list", List); }

}  // namespace vx::cmd::workerlist

#include <iostream>

#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/output.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"
#include "pkg/table/table.h"

namespace vx::cmd::pg {

// --output json: [{"id", "slug", "status"}, ...].
Status DatabasesList(const cli::CommandContext& cmd) {
  auto json = cli::WantJSON(cmd);
  if (!json) return Fail(json.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto c = clientcert::NewCloudClient(cmd.Ctx(), cmd.String("api-url"));
  if (!c) return Fail(c.error());
  auto resp = (*c)->ListDbPostgresWithResponse(cmd.Ctx(), *org, {types::kFilterAll});
  if (!resp) return Fail(resp.error());
  if (*json) {
    auto list = nlohmann::ordered_json::array();
    if (resp->JSON200)
      for (const auto& r : resp->JSON200->databases)
        list.push_back({{"id", r.id}, {"slug", r.slug}, {"status", r.status}});
    return cli::PrintJSON(list);
  }
  if (!resp->JSON200 || resp->JSON200->databases.empty()) {
    pesk::Infof("You do not have any databases in your org: %s", *org);
    return Ok();
  }
  table::Table t(std::cout);
  t.Columns({"ID", "Slug", "Status"});
  for (const auto& db : resp->JSON200->databases) t.Row({db.id, db.slug, db.status});
  return t.Flush();
}

}  // namespace vx::cmd::pg

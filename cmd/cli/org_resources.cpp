#include "cmd/cli/org_resources.h"

#include <iostream>

#include "cmd/cli/output.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"
#include "pkg/table/table.h"

namespace vx::cli {

Result<OrgClient> CurrentOrgClient(const CommandContext& cmd) {
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto api = clientcert::NewCloudClient(cmd.Ctx(), cmd.String("api-url"));
  if (!api) return Fail(api.error());
  return OrgClient{*org, *api};
}

Status PrintOrgResources(const CommandContext& cmd, std::string_view plural, const ListOrgResources& list) {
  auto json = OutputOf(cmd, true);
  if (!json) return Fail(json.error());
  auto s = CurrentOrgClient(cmd);
  if (!s) return Fail(s.error());
  auto resources = list(cmd.Ctx(), *s->api, s->org);
  if (!resources) return Fail(resources.error());
  if (*json) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : *resources) out.push_back({{"id", r.id}, {"slug", r.slug}, {"status", r.status}});
    return PrintDocument(*json, out);
  }
  if (resources->empty() && json->format != Format::Name) {
    pesk::Infof("You do not have any %s in your org: %s", std::string(plural), s->org);
    return Ok();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : *resources) rows.push_back({r.slug, r.id, r.status});
  if (json->format == Format::Name) return PrintRows(*json, std::cout, {}, rows);
  for (auto& r : rows) std::swap(r[0], r[1]);  // the table shows the id first
  return PrintRows(*json, std::cout, {"ID", "Slug", "Status"}, rows);
}

}  // namespace vx::cli

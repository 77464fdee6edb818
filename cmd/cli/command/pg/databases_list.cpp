#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/org_resources.h"

namespace vx::cmd::pg {

Status DatabasesList(const cli::CommandContext& cmd) {
  return cli::PrintOrgResources(
      cmd, "databases",
      [](const Context& ctx, client::Client& api, const std::string& org) -> Result<std::vector<cli::OrgResource>> {
        auto resp = api.ListDbPostgresWithResponse(ctx, org, {types::kFilterAll});
        if (!resp) return Fail(resp.error());
        std::vector<cli::OrgResource> out;
        if (resp->JSON200)
          for (const auto& db : resp->JSON200->databases) out.push_back({db.id, db.slug, db.status});
        return out;
      });
}

}  // namespace vx::cmd::pg

// `vx organization current|list|set`: the current organization in the
// configuration file. These commands never call the service.
#include <algorithm>
#include <iostream>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/tokenstore/kube_credentials.h"

namespace vx::cmd::organization {

// --output json: {"name": <current context>, "org": <its slug, "" when none>}.
Status Current(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c);
  if (!json) return Fail(json.error());
  auto cfg = cliconfig::Load();
  if (!cfg) return Fail(cfg.error());
  if (*json)
    return cli::PrintDocument(*json,
                              nlohmann::ordered_json{{"name", cfg->CurrentContext}, {"org", cfg->CurrentOrEmpty()}});
  pesk::Infof("Current organization: %s", cfg->CurrentContext);
  return Ok();
}

// --output json: [{"name": <context>, "org": <slug>, "current": <bool>}, ...].
Status List(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto cfg = cliconfig::Load();
  if (!cfg) return Fail(cfg.error());
  if (json->format == cli::Format::Name) {
    std::vector<std::vector<std::string>> rows;
    if (cfg->Contexts)
      for (const auto& [name, ctx] : *cfg->Contexts) rows.push_back({ctx.OrgSlug});
    return cli::PrintRows(*json, std::cout, {}, rows);
  }
  if (*json) {
    auto list = nlohmann::ordered_json::array();
    if (cfg->Contexts)
      for (const auto& [name, ctx] : *cfg->Contexts)
        list.push_back({{"name", name}, {"org", ctx.OrgSlug}, {"current", name == cfg->CurrentContext}});
    return cli::PrintDocument(*json, list);
  }
  if (cfg->Contexts)
    for (const auto& [name, ctx] : *cfg->Contexts) pesk::Infof("%s", ctx.OrgSlug);
  return Ok();
}

Status Set(const cli::CommandContext& c) {
  std::string chosen = c.String("organization");
  if (auto st = cliconfig::CheckName(chosen); !st) return st;
  auto cfg = cliconfig::Load();
  if (!cfg) return Fail(cfg.error());
  if (chosen.empty()) {
    std::vector<std::string> names;
    if (cfg->Contexts)
      for (const auto& [name, ctx] : *cfg->Contexts) names.push_back(name);
    if (names.empty())
      return Fail(
          "there are no organizations to choose from; run 'vx login' to fetch your organizations, or pass "
          "one with --org");
    std::string def =
        std::find(names.begin(), names.end(), cfg->CurrentContext) != names.end() ? cfg->CurrentContext : names.front();
    auto picked = prompt::Select("Select your organization", names, def);
    if (!picked) return Fail(prompt::NameTheAnswer(picked.error(), "--org"));
    chosen = *picked;
  }
  const bool changed = cfg->CurrentContext != chosen;
  cfg->CurrentContext = chosen;
  if (!cfg->Contexts) cfg->Contexts.emplace();
  (*cfg->Contexts)[chosen] = cliconfig::Context{chosen};
  if (auto st = cliconfig::Save(*cfg); !st) return st;
  // Certificates kept for kubectl belong to the organization they were issued in.
  if (changed) {
    if (auto st = tokenstore::DropKubeCredentials(); !st)
      pesk::Debugf("could not remove the cached Kubernetes credentials: %s", st.error().Text());
  }
  pesk::Infof("Organization set to %s", chosen);
  return Ok();
}

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("organization", Current);
  r.Add("organization current", Current);
  r.Add("organization list", List);
  r.Add("organization set", Set);
}

}  // namespace vx::cmd::organization

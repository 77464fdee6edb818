// `vx oss targetgroup ...` and `vx oss rules ...`: target groups, their
// links to handlers and routes, and the access rules the user can see.
#include <iostream>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/prompt/prompt.h"
#include "oss/cmd/apicall/apicall.h"
#include "oss/pkg/client/client.h"
#include "oss/registry/providerregistrysdk/client.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"
#include "pkg/table/table.h"

namespace vx::oss::cmd::targetgroup {

namespace {

namespace clierr = pesk::clierr;

std::string DiagnosticsText(const std::vector<client::Diagnostic>& diags) {
  std::string out = "[";
  for (size_t i = 0; i < diags.size(); ++i) {
    if (i) out += " ";
    out += "{" + diags[i].code + " " + diags[i].level + " " + diags[i].message + "}";
  }
  return out + "]";
}

Status Create(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto answered_id = apicall::FlagOrInput(c, "id", "Enter an ID for the Target Group");
  if (!answered_id) return Fail(answered_id.error());
  const std::string id = *answered_id;
  auto rc = registry::NewClient(c.Ctx());
  if (!rc) return Fail(rc.error().Wrap("configuring provider registry client"));
  registry::ProviderDetail provider;
  if (auto text = c.String("provider"); !text.empty()) {
    auto p = registry::ParseProvider(text);
    if (!p) return Fail(p.error());
    auto d = (*rc)->GetProvider(c.Ctx(), p->publisher, p->name, p->version);
    if (!d) return Fail(d.error());
    provider = *d;
  } else {
    auto d = registry::PromptForProviderVersion(c.Ctx(), **rc);
    if (!d) return Fail(vx::prompt::NameTheAnswer(d.error(), "--provider"));
    provider = *d;
  }
  std::string kind = c.String("kind");
  if (kind.empty()) {
    auto k = registry::PromptForTargetKind(provider);
    if (!k) return Fail(vx::prompt::NameTheAnswer(k.error(), "--kind"));
    kind = *k;
  }
  pesk::Infof("Using schema from %s, kind %s", provider.String(), kind);
  auto res = (*api)->AdminCreateTargetGroupWithResponse(
      c.Ctx(), {id, {provider.publisher, provider.name, provider.version, kind}});
  if (!res) return Fail(res.error());
  switch (res->status) {
    case 201: pesk::Successf("Successfully created the targetgroup: %s", id); return Ok();
    case 409:
      if (c.Bool("ok-if-exists")) {
        pesk::Infof("Targetgroup with that ID already exists: '%s'", id);
        return Ok();
      }
      return Fail(clierr::New(
          fmt::format("Duplicate targetgroup ID provided. Targetgroup with that ID '{}' already exist", id)));
    default:
      return Fail(clierr::New("Unhandled response from the Velmora API", clierr::Infof("Status Code: %d", res->status),
                              clierr::Error(res->body)));
  }
}

Status Link(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto group = apicall::TargetGroupID(c, **api, "target-group-id");
  if (!group) return Fail(group.error());
  auto handler = apicall::HandlerID(c, **api, "handler-id");
  if (!handler) return Fail(handler.error());
  auto kind = apicall::FlagOrInput(c, "kind", "Enter the kind for the handler");
  if (!kind) return Fail(kind.error());
  auto res = (*api)->AdminCreateTargetGroupLinkWithResponse(c.Ctx(), *group, {*handler, *kind, c.Int("priority")});
  if (!res) return Fail(res.error());
  pesk::Infof("Successfully linked the handler '%s' with target group '%s' using kind: '%s'", *handler, *group, *kind);
  return Ok();
}

Status Unlink(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto group = apicall::TargetGroupID(c, **api, "target-group-id");
  if (!group) return Fail(group.error());
  auto handler = apicall::HandlerID(c, **api, "handler-id");
  if (!handler) return Fail(handler.error());
  auto res = (*api)->AdminRemoveTargetGroupLinkWithResponse(c.Ctx(), *group, *handler, c.String("kind"));
  if (!res) return Fail(res.error());
  pesk::Successf("Unlinked handler %s from target group %s", *handler, *group);
  return Ok();
}

Status Delete(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto group = apicall::TargetGroupID(c, **api, "id");
  if (!group) return Fail(group.error());
  auto res = (*api)->AdminDeleteTargetGroupWithResponse(c.Ctx(), *group);
  if (!res) return Fail(res.error());
  pesk::Successf("Deleted target group %s", *group);
  return Ok();
}

Status List(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto list = client::RecordOf((*api)->AdminListTargetGroupsWithResponse(c.Ctx()));
  if (!list) return Fail(list.error());
  return apicall::PrintList(
      *json, list->targetGroups, std::cerr, {"ID", "Target Schema"},
      [](const client::TargetGroup& g) -> std::vector<std::string> {
        return {g.id, fmt::format("{}/{}@{}/{}", g.from.publisher, g.from.name, g.from.version, g.from.kind)};
      });
}

Status RoutesList(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto group = apicall::TargetGroupID(c, **api, "target-group-id");
  if (!group) return Fail(group.error());
  auto list = client::RecordOf((*api)->AdminListTargetRoutesWithResponse(c.Ctx(), *group));
  if (!list) return Fail(list.error());
  return apicall::PrintList(*json, list->routes, std::cerr,
                            {"Target Group", "Handler", "Kind", "Priority", "Valid", "Diagnostics"},
                            [](const client::TargetRoute& r) -> std::vector<std::string> {
                              return {r.targetGroupId,
                                      r.handlerId,
                                      r.kind,
                                      std::to_string(r.priority),
                                      r.valid ? "true" : "false",
                                      DiagnosticsText(r.diagnostics)};
                            });
}

Status RulesList(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto list = client::RecordOf((*api)->UserListAccessRulesWithResponse(c.Ctx()));
  if (!list) return Fail(list.error());
  return apicall::PrintList(*json, list->accessRules, std::cout, {"ID", "NAME"},
                            [](const client::AccessRule& r) -> std::vector<std::string> {
                              return {r.id, r.name};
                            });
}

Status RulesLookup(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  std::string label, account;
  for (const auto& v : c.StringSlice("value")) {
    auto eq = v.find('=');
    if (eq == std::string::npos) continue;
    std::string key = v.substr(0, eq);
    if (key == "role.label") label = v.substr(eq + 1);
    else if (key == "account") account = v.substr(eq + 1);
  }
  auto found = client::RecordOf((*api)->UserLookupAccessRuleWithResponse(c.Ctx(), "velmora/aws-sso", label, account));
  if (!found) return Fail(found.error());
  return apicall::PrintList(*json, *found, std::cout, {"ID", "NAME"},
                            [](const client::LookupAccessRule& r) -> std::vector<std::string> {
                              return {r.accessRule.id, r.accessRule.name};
                            });
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("oss targetgroup create", Create);
  r.Add("oss targetgroup link", Link);
  r.Add("oss targetgroup unlink", Unlink);
  r.Add("oss targetgroup delete", Delete);
  r.Add("oss targetgroup list", List);
  r.Add("oss targetgroup routes list", RoutesList);
  r.Add("oss rules list", RulesList);
  r.Add("oss rules lookup", RulesLookup);
}

}  // namespace vx::oss::cmd::targetgroup

#include "cmd/cli/command/awsidc/access/access.h"

#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "lib/base/retry.h"
#include "lib/base/rfc3339.h"
#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"
#include "pkg/table/table.h"

namespace vx::cmd::awsidc::access {

namespace {

// The first requested entitlement's status; a request without one cannot
// be followed.
Result<std::string> FirstStatus(const types::AWSIDCAccessRequest& r) {
  if (r.requestEntitlements.empty()) return Fail(fmt::format("access request {} holds no requested entitlement", r.id));
  return r.requestEntitlements.front().status;
}

}  // namespace

std::vector<types::AWSIDCOrgGraphRequestAccount> processOU(
    const std::vector<types::AWSIDCOrgGraphRequestAccount>& accounts, const std::string& arn,
    const std::vector<types::AWSIDCOrgGraphRequestOrganizationalUnit>& children, const std::string& id,
    const std::string& name) {
  (void)arn, (void)id, (void)name;
  std::vector<types::AWSIDCOrgGraphRequestAccount> out = accounts;
  for (const auto& c : children) {
    auto sub = processOU(c.accounts, c.arn, c.childOrganizationalUnits, c.id, c.name);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

std::pair<std::map<std::string, types::AWSIDCOrgGraphRequestAccount>, std::vector<std::string>> formatAccounts(
    const std::vector<types::AWSIDCOrgGraphRequestAccount>& accounts) {
  size_t width = 0;
  for (const auto& a : accounts) width = std::max(width, a.name.size());
  std::map<std::string, types::AWSIDCOrgGraphRequestAccount> byLabel;
  std::vector<std::string> labels;
  for (const auto& a : accounts) {
    // The fill counts characters while the width counts bytes.
    std::string label = pesk::Sprintf(fmt::format("%-{}s", width), a.name) + fmt::format(" ({})", a.id);
    byLabel[label] = a;
    labels.push_back(label);
  }
  return {byLabel, labels};
}

std::string SignInCommand(const types::AWSIDCOrgGraphRequestOrganization& org, const std::string& account_id,
                          const std::string& role) {
  return fmt::format("kesto --sso --sso-start-url {} --sso-region {} --account-id {} --role-name {}", org.ssoStartURL,
                     org.ssoRegion, account_id, role);
}

std::string FormatDuration(std::chrono::nanoseconds d) { return pesk::FormatDuration(d); }

Result<std::string> PollUntilSettled(const Context& ctx, Clock& clock,
                                     const std::function<Result<std::string>(const Context&)>& status) {
  using namespace std::chrono;
  const auto limit = seconds(60);
  const auto start = clock.Now();
  seconds prev(1), next(1);  // waits of 1, 2, 3, 5, 8 ... seconds
  for (;;) {
    auto st = status(ctx);
    if (!st) return Fail(st.error());
    if (*st != types::access_status::kProvisioning) return *st;
    auto wait = WaitWithinLimit(clock.Now() - start, next, limit);
    if (!wait) return Fail(ErrStillProvisioning);
    if (auto s = clock.Sleep(ctx, *wait); !s) return Fail(s.error());
    auto sum = prev + next;
    prev = next;
    next = sum;
  }
}

Status Access(const cli::CommandContext& c) {
  const Context& ctx = c.Ctx();
  auto api = client::New(ctx, oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto graphs = (*api)->ListAwsIdcOrgGraphsRequestWithResponse(ctx, *org);
  if (!graphs) return Fail(graphs.error());
  if (!graphs->JSON200 || graphs->JSON200->organizations.empty()) return Fail("no orgs connected");
  const auto& orgs = graphs->JSON200->organizations;

  std::vector<std::string> names;
  for (const auto& o : orgs) names.push_back(o.name);
  auto pickedOrg = prompt::Select("Select an org", names);
  if (!pickedOrg) return Fail(pickedOrg.error());
  const types::AWSIDCOrgGraphRequestOrganization* chosen = &orgs.front();
  for (const auto& o : orgs)
    if (o.name == *pickedOrg) {
      chosen = &o;
      break;
    }

  const auto& root = chosen->rootOU;
  auto accounts = processOU(root.accounts, root.arn, root.childOrganizationalUnits, root.id, root.name);
  auto [byLabel, labels] = formatAccounts(accounts);
  if (labels.empty()) return Fail(fmt::format("the AWS organization '{}' has no accounts", chosen->name));
  auto pickedAccount = prompt::Select("Select an account", labels);
  if (!pickedAccount) return Fail(pickedAccount.error());
  const auto account = byLabel[*pickedAccount];

  std::vector<std::string> roles;
  for (const auto& p : account.permissionSets) roles.push_back(p.name);
  if (roles.empty()) return Fail(fmt::format("the account '{}' has no permission sets", account.name));
  auto pickedRole = prompt::Select("Select an Role", roles);
  if (!pickedRole) return Fail(pickedRole.error());
  types::AWSIDCOrgGraphRequestPermissionSet role;
  for (const auto& p : account.permissionSets)
    if (p.name == *pickedRole) role = p;  // the later of two with one name

  const std::string signIn = SignInCommand(*chosen, account.id, role.name);
  if (role.request) {
    const auto& r = *role.request;
    pesk::Infof("You already have a request for this entitlement");
    std::string remaining;
    if (r.startedAt) {
      auto started = ParseRFC3339TimePoint(*r.startedAt);
      if (!started) return Fail(fmt::format("invalid timestamp {}", *r.startedAt));
      auto end = *started + std::chrono::seconds(r.durationSeconds);
      remaining = FormatDuration(end - SystemClock().Now());
    }
    table::Table t(std::cerr);
    t.Columns({"Status", "Duration", "Remaining Time"});
    t.Row({r.status, FormatDuration(std::chrono::seconds(r.durationSeconds)), remaining});
    if (auto st = t.Flush(); !st) return st;
    if (r.status == types::access_status::kActive) pesk::Logf("%s", signIn);
  }

  types::AWSIDCCreateAccessRequestEntitlement ent;
  ent.accountId = account.id;
  ent.permissionSetName = role.name;
  types::CreateAwsidcPreflightRequest pre;
  pre.entitlements = {ent};
  auto preflight = (*api)->CreateAwsidcPreflightWithResponse(ctx, *org, pre);
  if (!preflight) return Fail(preflight.error());
  if (!preflight->JSON200 || preflight->JSON200->entitlementGroups.empty())
    return Fail("the access request preflight returned no entitlement group");
  const auto& group = preflight->JSON200->entitlementGroups.front();

  types::CreateAwsidcRequestRequest req;
  req.entitlements = {ent};
  for (const auto& need : group.requirements) {
    if (need != "reason") continue;
    prompt::InputOptions in;
    in.validator = prompt::MinLength1;
    auto reason = prompt::Input("This entitlement requires a reason for access", in);
    if (!reason) return Fail(reason.error());
    req.requirements.emplace();
    req.requirements->reason = *reason;
    break;
  }

  auto created = (*api)->CreateAwsidcRequestWithResponse(ctx, *org, req);
  if (!created) return Fail(created.error());
  if (!created->JSON200) return Fail("Velmora Cloud answered without the access request");
  const auto request = *created->JSON200;
  pesk::Debugf("%s", types::Encode(request));
  pesk::Successf("Request submitted");

  prompt::Spinner spin("waiting for your access to become active");
  spin.Start();
  auto first = FirstStatus(request);
  if (!first) return Fail(first.error());
  if (*first != types::access_status::kProvisioning) return Ok();

  auto status = PollUntilSettled(ctx, SystemClock(), [&](const Context& pctx) -> Result<std::string> {
    auto r = (*api)->GetAwsIdcRequestWithResponse(pctx, *org, request.id);
    if (!r) return Fail(r.error());
    if (!r->JSON200) return Fail("Velmora Cloud answered without the access request");
    return FirstStatus(*r->JSON200);
  });
  spin.Stop();
  if (!status) return Fail(status.error());
  if (*status == types::access_status::kActive) {
    pesk::Logf("%s", signIn);
    return Ok();
  }
  pesk::Warnf("Access could not be provided because request is in status: %s", *status);
  return Ok();
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("aws-idc access", Access); }

}  // namespace vx::cmd::awsidc::access

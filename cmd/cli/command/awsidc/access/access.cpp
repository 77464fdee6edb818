#include "cmd/cli/command/awsidc/access/access.h"

#include <algorithm>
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

namespace {

using Organization = types::AWSIDCOrgGraphRequestOrganization;
using Account = types::AWSIDCOrgGraphRequestAccount;
using PermissionSet = types::AWSIDCOrgGraphRequestPermissionSet;

// The AWS organizations registered with the current Velmora Cloud
// organization, with their accounts and permission sets.
Result<std::vector<Organization>> ListOrganizations(const Context& ctx, client::Client& api, const std::string& org) {
  auto graphs = api.ListAwsIdcOrgGraphsRequestWithResponse(ctx, org);
  if (!graphs) return Fail(graphs.error());
  if (!graphs->JSON200 || graphs->JSON200->organizations.empty()) return Fail("no orgs connected");
  return graphs->JSON200->organizations;
}

// The first organization of the chosen name.
Result<Organization> ChooseOrganization(const std::vector<Organization>& orgs) {
  std::vector<std::string> names;
  for (const auto& o : orgs) names.push_back(o.name);
  auto picked = prompt::Select("Select an org", names);
  if (!picked) return Fail(picked.error());
  for (const auto& o : orgs)
    if (o.name == *picked) return o;
  return orgs.front();
}

Result<Account> ChooseAccount(const Organization& org) {
  const auto& root = org.rootOU;
  auto accounts = processOU(root.accounts, root.arn, root.childOrganizationalUnits, root.id, root.name);
  auto [byLabel, labels] = formatAccounts(accounts);
  if (labels.empty()) return Fail(fmt::format("the AWS organization '{}' has no accounts", org.name));
  auto picked = prompt::Select("Select an account", labels);
  if (!picked) return Fail(picked.error());
  return byLabel[*picked];
}

Result<PermissionSet> ChooseRole(const Account& account) {
  std::vector<std::string> roles;
  for (const auto& p : account.permissionSets) roles.push_back(p.name);
  if (roles.empty()) return Fail(fmt::format("the account '{}' has no permission sets", account.name));
  auto picked = prompt::Select("Select an Role", roles);
  if (!picked) return Fail(picked.error());
  PermissionSet role;
  for (const auto& p : account.permissionSets)
    if (p.name == *picked) role = p;  // the later of two with one name
  return role;
}

// The user's current request for the entitlement, as a table; an active
// one also gets its sign-in command. A new request follows either way.
Status ShowExistingRequest(const types::AWSIDCOrgGraphRequestAccessRequestEntitlement& r, const std::string& sign_in,
                           Clock& clock) {
  pesk::Infof("You already have a request for this entitlement");
  std::string remaining;
  if (r.startedAt) {
    auto started = ParseRFC3339TimePoint(*r.startedAt);
    if (!started) return Fail(fmt::format("invalid timestamp {}", *r.startedAt));
    auto end = *started + std::chrono::seconds(r.durationSeconds);
    remaining = FormatDuration(end - clock.Now());
  }
  table::Table t(std::cerr);
  t.Columns({"Status", "Duration", "Remaining Time"});
  t.Row({r.status, FormatDuration(std::chrono::seconds(r.durationSeconds)), remaining});
  if (auto st = t.Flush(); !st) return st;
  if (r.status == types::access_status::kActive) pesk::Logf("%s", sign_in);
  return Ok();
}

// The request for the entitlement, with a reason when the preflight asks
// for one.
Result<types::CreateAwsidcRequestRequest> PreflightRequest(const Context& ctx, client::Client& api,
                                                           const std::string& org,
                                                           const types::AWSIDCCreateAccessRequestEntitlement& ent) {
  types::CreateAwsidcPreflightRequest pre;
  pre.entitlements = {ent};
  auto preflight = api.CreateAwsidcPreflightWithResponse(ctx, org, pre);
  if (!preflight) return Fail(preflight.error());
  if (!preflight->JSON200 || preflight->JSON200->entitlementGroups.empty())
    return Fail("the access request preflight returned no entitlement group");
  const auto& group = preflight->JSON200->entitlementGroups.front();

  types::CreateAwsidcRequestRequest req;
  req.entitlements = {ent};
  const auto& needs = group.requirements;
  if (std::find(needs.begin(), needs.end(), "reason") == needs.end()) return req;
  prompt::InputOptions in;
  in.validator = prompt::MinLength1;
  auto reason = prompt::Input("This entitlement requires a reason for access", in);
  if (!reason) return Fail(reason.error());
  req.requirements.emplace();
  req.requirements->reason = *reason;
  return req;
}

Result<types::AWSIDCAccessRequest> Submit(const Context& ctx, client::Client& api, const std::string& org,
                                          const types::CreateAwsidcRequestRequest& req) {
  auto created = api.CreateAwsidcRequestWithResponse(ctx, org, req);
  if (!created) return Fail(created.error());
  if (!created->JSON200) return Fail("Velmora Cloud answered without the access request");
  const auto request = *created->JSON200;
  pesk::Debugf("%s", types::Encode(request));
  pesk::Successf("Request submitted");
  return request;
}

// A request still provisioning is followed until it settles; only an
// active one prints its sign-in command.
Status WaitUntilActive(const Context& ctx, client::Client& api, const std::string& org,
                       const types::AWSIDCAccessRequest& request, const std::string& sign_in, Clock& clock) {
  prompt::Spinner spin("waiting for your access to become active");
  spin.Start();
  auto first = FirstStatus(request);
  if (!first) return Fail(first.error());
  if (*first != types::access_status::kProvisioning) return Ok();

  auto status = PollUntilSettled(ctx, clock, [&](const Context& pctx) -> Result<std::string> {
    auto r = api.GetAwsIdcRequestWithResponse(pctx, org, request.id);
    if (!r) return Fail(r.error());
    if (!r->JSON200) return Fail("Velmora Cloud answered without the access request");
    return FirstStatus(*r->JSON200);
  });
  spin.Stop();
  if (!status) return Fail(status.error());
  if (*status == types::access_status::kActive) {
    pesk::Logf("%s", sign_in);
    return Ok();
  }
  pesk::Warnf("Access could not be provided because request is in status: %s", *status);
  return Ok();
}

}  // namespace

Status Access(const cli::CommandContext& c) {
  const Context& ctx = c.Ctx();
  Clock& clock = SystemClock();
  auto api = client::New(ctx, oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto orgs = ListOrganizations(ctx, **api, *org);
  if (!orgs) return Fail(orgs.error());
  auto chosen = ChooseOrganization(*orgs);
  if (!chosen) return Fail(chosen.error());
  auto account = ChooseAccount(*chosen);
  if (!account) return Fail(account.error());
  auto role = ChooseRole(*account);
  if (!role) return Fail(role.error());

  const std::string sign_in = SignInCommand(*chosen, account->id, role->name);
  if (role->request)
    if (auto st = ShowExistingRequest(*role->request, sign_in, clock); !st) return st;
  types::AWSIDCCreateAccessRequestEntitlement ent;
  ent.accountId = account->id;
  ent.permissionSetName = role->name;
  auto req = PreflightRequest(ctx, **api, *org, ent);
  if (!req) return Fail(req.error());
  auto request = Submit(ctx, **api, *org, *req);
  if (!request) return Fail(request.error());
  return WaitUntilActive(ctx, **api, *org, *request, sign_in, clock);
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("aws-idc access", Access); }

}  // namespace vx::cmd::awsidc::access

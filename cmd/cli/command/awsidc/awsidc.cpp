// `vx aws-idc register|update-role|remove`: the trust-policy stack in the
// customer's AWS account and the registration of its AWS organization with
// Velmora Cloud.
#include <optional>

#include <fmt/format.h>

#include "cmd/cli/command/awsidc/awsidc.h"
#include "cmd/cli/command/awsidc/trustpolicy.h"
#include "cmd/cli/context.h"
#include "lib/aws/config.h"
#include "lib/aws/organizations.h"
#include "lib/aws/ssoadmin.h"
#include "lib/aws/sts.h"
#include "lib/base/sync.h"
#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/client/client.h"
#include "stackdeploy/deployer/deployer.h"

namespace vx::cmd::awsidc {

namespace {

struct Session {
  std::shared_ptr<client::Client> api;
  std::string org;
  aws::Config cfg;
  aws::sts::GetCallerIdentityOutput caller;
};

Result<aws::Config> LoadAWS(const Context& ctx) {
  return aws::LoadDefaultConfig(ctx, {aws::WithDebug([](const std::string& line) { pesk::Debugf("%s", line); })});
}

Result<Session> Start(const cli::CommandContext& c) {
  Session s;
  auto api = client::New(c.Ctx(), oidc::Config{}, {client::WithAPIURL(c.String("api-url"))});
  if (!api) return Fail(api.error());
  s.api = *api;
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  s.org = *org;
  auto cfg = LoadAWS(c.Ctx());
  if (!cfg) return Fail(cfg.error());
  s.cfg = *cfg;
  auto caller = aws::sts::Client(s.cfg).GetCallerIdentity(c.Ctx());
  if (!caller) return Fail(caller.error());
  s.caller = *caller;
  return s;
}

template <class R>
Result<R> JSON200(Result<R> resp, const char* what) {
  if (!resp) return Fail(resp.error());
  if (!resp->JSON200)
    return Fail(fmt::format("Velmora Cloud answered with status {} but without {}", resp->StatusCode(), what));
  return resp;
}

struct AWSIdentityCenter {
  std::string IdentityStoreId, InstanceARN, Region;
};

}  // namespace

Result<aws::organizations::Account> GetAWSOrgManagementAccount(const Context& ctx, const aws::Config& cfg) {
  aws::organizations::Client orgs(cfg);
  auto org = orgs.DescribeOrganization(ctx);
  if (!org) return Fail(org.error());
  auto acct = orgs.DescribeAccount(ctx, {.AccountId = org->Organization.MasterAccountId});
  if (!acct) return Fail(acct.error());
  return acct->Account;
}

Status ConfirmWithMessage(const std::string& message) {
  auto yes = prompt::Confirm(message, true);
  if (!yes) return Fail(yes.error());
  if (!*yes) return Fail(ErrCancelledByUser);
  return Ok();
}

namespace {

void WarnAboutRole(const std::string& account) {
  pesk::Warnf(
      "This process will deploy an IAM Role in the current AWS Account(%s) with a trust relationship to Velmora "
      "Cloud.\nThe IAM Role will have permissions to read information about your AWS Organization, Accounts, "
      "PermissionSets and Users and to create and delete AccountAssignments.\nThe account that you deploy the role "
      "to should either be the management account or a delegated administrator account for your AWS IDC "
      "instance.\nIf you wish to use Velmora Cloud to administer access to your management account, then this role "
      "must be deployed to the management account.",
      account);
  pesk::Logln();
}

// Whom the trust-policy stack names: Velmora Cloud's AWS principal and the
// organization. Each task writes only its own field.
struct TrustParties {
  types::AWSPrincipal principal;
  types::Organization organization;
};

void StartTrustPartyLookups(TaskGroup& g, const Session& s, TrustParties& out) {
  g.Go([&s, &out](const Context& ctx) -> Status {
    auto r = JSON200(s.api->DescribeAwsPrincipalWithResponse(ctx), "the AWS principal");
    if (!r) return Fail(r.error());
    out.principal = *r->JSON200;
    return Ok();
  });
  g.Go([&s, &out](const Context& ctx) -> Status {
    auto r = JSON200(s.api->GetOrganizationWithResponse(ctx, s.org), "the organization");
    if (!r) return Fail(r.error());
    out.organization = *r->JSON200;
    return Ok();
  });
}

// The stack for the parties, its name ending in --stack-name-suffix.
TrustPolicyCloudformation TrustPolicyFor(const cli::CommandContext& c, const TrustParties& parties,
                                         const aws::Config& cfg) {
  return NewTrustPolicyCloudformation(parties.principal.accountId, parties.organization.id,
                                      {WithStackNameSuffix(c.String("stack-name-suffix"))}, cfg);
}

// What registration needs from AWS and Velmora Cloud, looked up while the
// first question is asked. Each task writes only its own field; read them
// after the group's Wait.
struct RegistrationFacts {
  aws::organizations::Account management;
  aws::ssoadmin::ListInstancesOutput instances;
  TrustParties trust;
  std::vector<types::AWSIDCOrganization> registered;
};

void StartLookups(TaskGroup& g, const Session& s, RegistrationFacts& out) {
  g.Go([&s, &out](const Context& ctx) -> Status {
    auto a = GetAWSOrgManagementAccount(ctx, s.cfg);
    if (!a) return Fail(a.error());
    out.management = *a;
    return Ok();
  });
  g.Go([&s, &out](const Context& ctx) -> Status {
    auto i = aws::ssoadmin::Client(s.cfg).ListInstances(ctx);
    if (!i) return Fail(i.error());
    out.instances = *i;
    return Ok();
  });
  StartTrustPartyLookups(g, s, out.trust);
  g.Go([&s, &out](const Context& ctx) -> Status {
    auto r = JSON200(s.api->AdminListAwsIdcOrgsWithResponse(ctx, s.org), "the AWS organizations");
    if (!r) return Fail(r.error());
    out.registered = *r->JSON200;
    return Ok();
  });
}

// The first question runs while the lookups do; a "no" abandons them.
Result<RegistrationFacts> ConfirmAccountAndLookUp(const Context& ctx, const Session& s) {
  RegistrationFacts facts;
  TaskGroup g(ctx);
  StartLookups(g, s, facts);
  auto confirmed = ConfirmWithMessage(
      fmt::format("Please confirm you wish to run the registration process with the following AWS Account, Role and "
                  "Region:\n\tAccount ID: {}\n\tPrincipal ARN: {}\n\tRegion: {}\n",
                  s.caller.Account, s.caller.Arn, s.cfg.region));
  if (!confirmed) return Fail(confirmed.error());
  if (auto st = g.Wait(); !st) return Fail(st.error());
  return facts;
}

// One instance is taken without asking; among several the user picks by ARN.
Result<AWSIdentityCenter> ChooseInstance(const aws::ssoadmin::ListInstancesOutput& found, const std::string& region) {
  const auto& instances = found.Instances;
  if (instances.empty())
    return Fail(fmt::format(
        "couldn't find any AWS SSO instances in region '{}'. Retry with correct aws sso region and credentials",
        region));
  if (instances.size() == 1)
    return AWSIdentityCenter{instances.front().IdentityStoreId, instances.front().InstanceArn, region};
  std::vector<std::string> arns;
  for (const auto& i : instances) arns.push_back(i.InstanceArn);
  auto picked =
      prompt::Select("Select which AWS Identity Center Instance you want to register with Velmora Cloud", arns);
  if (!picked) return Fail(picked.error());
  AWSIdentityCenter idc;
  for (const auto& i : instances)
    if (i.InstanceArn == *picked) {
      idc = {i.IdentityStoreId, i.InstanceArn, region};
      break;
    }
  return idc;
}

// The management account's name is offered; an empty name or one already
// registered (byte for byte) is asked again.
Result<std::string> AskOrganizationName(const RegistrationFacts& facts) {
  prompt::InputOptions in;
  in.default_value = facts.management.Name;
  in.validator = [&registered = facts.registered](const std::string& v) -> std::optional<std::string> {
    if (v.empty()) return "you must provide value for AWS Organization";
    for (const auto& o : registered)
      if (o.name == v) return "an organization with that name is already registered";
    return std::nullopt;
  };
  return prompt::Input("Please confirm or update the name of your AWS Organization to be displayed in Velmora Cloud",
                       in);
}

Status ConfirmRegistration(const std::string& name, const AWSIdentityCenter& idc) {
  return ConfirmWithMessage(fmt::format(
      "Please confirm you want to register the following AWS Organization with Velmora Cloud\n\tOrganization "
      "Name: {}\n\tIdentity Centre Instance ARN: {}\n\tIdentity Store ID: {}\n",
      name, idc.InstanceARN, idc.IdentityStoreId));
}

// The spinner runs while the service checks the role and registers.
Status RegisterOrganization(const Context& ctx, const Session& s, const AWSIdentityCenter& idc, const std::string& name,
                            const std::string& role_arn) {
  prompt::Spinner spin("validating access and registering AWS Organization");
  spin.Start();
  auto reg = s.api->RegisterAwsidcOrganizationWithResponse(ctx, s.org,
                                                           {.identityStoreId = idc.IdentityStoreId,
                                                            .instanceArn = idc.InstanceARN,
                                                            .instanceRegion = idc.Region,
                                                            .organizationName = name,
                                                            .roleArn = role_arn});
  if (!reg) return Fail(reg.error());
  return Ok();
}

// After a refused registration the stack goes again if the user agrees; the
// refusal has been reported, so a done deletion ends the command well.
Status OfferToDeleteStack(const Context& ctx, TrustPolicyCloudformation& tp, const Error& refused) {
  pesk::Errorf("There was an error registering your organization with Velmora Cloud: %s", refused);
  if (auto st = ConfirmWithMessage("Do you want to delete the cloud formation stack?"); !st) return st;
  pesk::Infof("reverting cloudformation changes...");
  return tp.DeleteStack(ctx);
}

}  // namespace

Status Register(const cli::CommandContext& c) {
  auto s = Start(c);
  if (!s) return Fail(s.error());
  WarnAboutRole(s->caller.Account);
  auto facts = ConfirmAccountAndLookUp(c.Ctx(), *s);
  if (!facts) return Fail(facts.error());
  auto tp = TrustPolicyFor(c, facts->trust, s->cfg);
  auto idc = ChooseInstance(facts->instances, s->cfg.region);
  if (!idc) return Fail(idc.error());
  auto name = AskOrganizationName(*facts);
  if (!name) return Fail(name.error());
  if (auto st = ConfirmRegistration(*name, *idc); !st) return st;
  if (auto st = tp.DeployStack(c.Ctx()); !st) return st;
  auto role = tp.GetRoleARN(c.Ctx());
  if (!role) return Fail(role.error());
  if (auto st = RegisterOrganization(c.Ctx(), *s, *idc, *name, *role); !st)
    return OfferToDeleteStack(c.Ctx(), tp, st.error());
  pesk::Successf("Successfully registered your AWS Organization '%s' with Velmora Cloud.", *name);
  pesk::Infof("Please wait about a minute for your AWS accounts to be synced into Velmora Cloud.");
  return Ok();
}

Status UpdateRole(const cli::CommandContext& c) {
  auto s = Start(c);
  if (!s) return Fail(s.error());
  if (auto st = ConfirmWithMessage(
          fmt::format("Please confirm you wish to run the role update process with the following AWS Account, Role and "
                      "Region:\n\tAccount ID: {}\n\tPrincipal ARN: {}\n\tRegion: {}\n",
                      s->caller.Account, s->caller.Arn, s->cfg.region));
      !st)
    return st;

  TrustParties parties;
  {
    TaskGroup g(c.Ctx());
    StartTrustPartyLookups(g, *s, parties);
    if (auto st = g.Wait(); !st) return st;
  }
  auto tp = TrustPolicyFor(c, parties, s->cfg);
  if (auto st = tp.DeployStack(c.Ctx()); !st) return st;
  pesk::Successf("Successfully updated your IAM Role Cloudformation stack");
  return Ok();
}

Status Remove(const cli::CommandContext& c) {
  auto cfg = LoadAWS(c.Ctx());
  if (!cfg) return Fail(cfg.error());
  auto d = stackdeploy::deployer::Deployer::NewFromConfig(*cfg);
  auto res = d.Delete(c.Ctx(), std::string(kTrustPolicyStackName) + c.String("stack-name-suffix"), "");
  if (!res) return Fail(res.error());
  std::printf("%s\n", res->FinalStatus.c_str());
  std::fflush(stdout);
  return Ok();
}

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("aws-idc register", Register);
  r.Add("aws-idc update-role", UpdateRole);
  r.Add("aws-idc remove", Remove);
}

}  // namespace vx::cmd::awsidc

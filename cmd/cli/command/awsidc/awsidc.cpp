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

Status Register(const cli::CommandContext& c) {
  auto s = Start(c);
  if (!s) return Fail(s.error());
  pesk::Warnf(
      "This process will deploy an IAM Role in the current AWS Account(%s) with a trust relationship to Velmora "
      "Cloud.\nThe IAM Role will have permissions to read information about your AWS Organization, Accounts, "
      "PermissionSets and Users and to create and delete AccountAssignments.\nThe account that you deploy the role "
      "to should either be the management account or a delegated administrator account for your AWS IDC "
      "instance.\nIf you wish to use Velmora Cloud to administer access to your management account, then this role "
      "must be deployed to the management account.",
      s->caller.Account);
  pesk::Logln();

  aws::organizations::Account management;
  aws::ssoadmin::ListInstancesOutput instances;
  types::AWSPrincipal principal;
  types::Organization organization;
  std::vector<types::AWSIDCOrganization> registered;
  TaskGroup g(c.Ctx());
  const auto& cfg = s->cfg;
  auto api = s->api;
  const std::string org = s->org;
  g.Go([&](const Context& ctx) -> Status {
    auto a = GetAWSOrgManagementAccount(ctx, cfg);
    if (!a) return Fail(a.error());
    management = *a;
    return Ok();
  });
  g.Go([&](const Context& ctx) -> Status {
    auto out = aws::ssoadmin::Client(cfg).ListInstances(ctx);
    if (!out) return Fail(out.error());
    instances = *out;
    return Ok();
  });
  g.Go([&](const Context& ctx) -> Status {
    auto r = JSON200(api->DescribeAwsPrincipalWithResponse(ctx), "the AWS principal");
    if (!r) return Fail(r.error());
    principal = *r->JSON200;
    return Ok();
  });
  g.Go([&](const Context& ctx) -> Status {
    auto r = JSON200(api->GetOrganizationWithResponse(ctx, org), "the organization");
    if (!r) return Fail(r.error());
    organization = *r->JSON200;
    return Ok();
  });
  g.Go([&](const Context& ctx) -> Status {
    auto r = JSON200(api->AdminListAwsIdcOrgsWithResponse(ctx, org), "the AWS organizations");
    if (!r) return Fail(r.error());
    registered = *r->JSON200;
    return Ok();
  });

  auto confirmed = ConfirmWithMessage(
      fmt::format("Please confirm you wish to run the registration process with the following AWS Account, Role and "
                  "Region:\n\tAccount ID: {}\n\tPrincipal ARN: {}\n\tRegion: {}\n",
                  s->caller.Account, s->caller.Arn, cfg.region));
  if (!confirmed) return confirmed;
  if (auto st = g.Wait(); !st) return st;

  auto tp = NewTrustPolicyCloudformation(principal.accountId, organization.id,
                                         {WithStackNameSuffix(c.String("stack-name-suffix"))}, cfg);

  AWSIdentityCenter idc;
  if (instances.Instances.empty())
    return Fail(fmt::format(
        "couldn't find any AWS SSO instances in region '{}'. Retry with correct aws sso region and credentials",
        cfg.region));
  if (instances.Instances.size() == 1) {
    const auto& i = instances.Instances.front();
    idc = {i.IdentityStoreId, i.InstanceArn, cfg.region};
  } else {
    std::vector<std::string> arns;
    for (const auto& i : instances.Instances) arns.push_back(i.InstanceArn);
    auto picked =
        prompt::Select("Select which AWS Identity Center Instance you want to register with Velmora Cloud", arns);
    if (!picked) return Fail(picked.error());
    for (const auto& i : instances.Instances)
      if (i.InstanceArn == *picked) {
        idc = {i.IdentityStoreId, i.InstanceArn, cfg.region};
        break;
      }
  }

  prompt::InputOptions in;
  in.default_value = management.Name;
  in.validator = [&registered](const std::string& v) -> std::optional<std::string> {
    if (v.empty()) return "you must provide value for AWS Organization";
    for (const auto& o : registered)
      if (o.name == v) return "an organization with that name is already registered";
    return std::nullopt;
  };
  auto name =
      prompt::Input("Please confirm or update the name of your AWS Organization to be displayed in Velmora Cloud", in);
  if (!name) return Fail(name.error());

  if (auto st = ConfirmWithMessage(fmt::format(
          "Please confirm you want to register the following AWS Organization with Velmora Cloud\n\tOrganization "
          "Name: {}\n\tIdentity Centre Instance ARN: {}\n\tIdentity Store ID: {}\n",
          *name, idc.InstanceARN, idc.IdentityStoreId));
      !st)
    return st;

  if (auto st = tp.DeployStack(c.Ctx()); !st) return st;
  auto role = tp.GetRoleARN(c.Ctx());
  if (!role) return Fail(role.error());

  Result<client::RegisterAwsidcOrganizationResponse> reg = Fail("not registered");
  {
    prompt::Spinner spin("validating access and registering AWS Organization");
    spin.Start();
    reg = api->RegisterAwsidcOrganizationWithResponse(c.Ctx(), org,
                                                      {.identityStoreId = idc.IdentityStoreId,
                                                       .instanceArn = idc.InstanceARN,
                                                       .instanceRegion = idc.Region,
                                                       .organizationName = *name,
                                                       .roleArn = *role});
  }
  if (!reg) {
    pesk::Errorf("There was an error registering your organization with Velmora Cloud: %s", reg.error());
    if (auto st = ConfirmWithMessage("Do you want to delete the cloud formation stack?"); !st) return st;
    pesk::Infof("reverting cloudformation changes...");
    return tp.DeleteStack(c.Ctx());
  }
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

  types::AWSPrincipal principal;
  types::Organization organization;
  {
    TaskGroup g(c.Ctx());
    auto api = s->api;
    const std::string org = s->org;
    g.Go([&](const Context& ctx) -> Status {
      auto r = JSON200(api->DescribeAwsPrincipalWithResponse(ctx), "the AWS principal");
      if (!r) return Fail(r.error());
      principal = *r->JSON200;
      return Ok();
    });
    g.Go([&](const Context& ctx) -> Status {
      auto r = JSON200(api->GetOrganizationWithResponse(ctx, org), "the organization");
      if (!r) return Fail(r.error());
      organization = *r->JSON200;
      return Ok();
    });
    if (auto st = g.Wait(); !st) return st;
  }
  auto tp = NewTrustPolicyCloudformation(principal.accountId, organization.id,
                                         {WithStackNameSuffix(c.String("stack-name-suffix"))}, s->cfg);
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

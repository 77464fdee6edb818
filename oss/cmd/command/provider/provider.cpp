// `vx oss provider list|bootstrap|deploy|destroy` and `vx oss bootstrap`.
#include <algorithm>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/aws/client.h"
#include "lib/aws/cloudformation.h"
#include "lib/aws/iam.h"
#include "lib/base/retry.h"
#include "lib/prompt/prompt.h"
#include "oss/cmd/command/provider/params.h"
#include "oss/cmd/command/provider/secrets.h"
#include "oss/cmd/middleware/middleware.h"
#include "oss/pkg/client/client.h"
#include "oss/pkg/config/config.h"
#include "oss/registry/bootstrapper/bootstrapper.h"
#include "oss/registry/handlerclient/handlerclient.h"
#include "oss/registry/providerregistrysdk/client.h"
#include "pesk/pesklog/log.h"
#include "pkg/table/table.h"
#include "stackdeploy/deployer/deployer.h"

namespace vx::oss::cmd::provider {

namespace {

namespace cf = aws::cloudformation;
using middleware::State;

constexpr auto kHealthInterval = std::chrono::seconds(5);
constexpr auto kHealthLimit = std::chrono::seconds(120);

Result<std::shared_ptr<registry::Client>> Registry(const cli::CommandContext& c) {
  auto rc = registry::NewClient(c.Ctx());
  if (!rc) return Fail(rc.error().Wrap("configuring provider registry client"));
  return rc;
}

Result<registry::ProviderDetail> GetProvider(const cli::CommandContext& c, const registry::Client& rc,
                                             const std::string& text) {
  auto p = registry::ParseProvider(text);
  if (!p) return Fail(p.error());
  return rc.GetProvider(c.Ctx(), p->publisher, p->name, p->version);
}

// Builds the API client and lists the handlers once, so that a missing
// sign-in or an unreachable deployment ends the command before it changes
// anything.
Result<std::shared_ptr<client::Client>> CheckedAPIClient(const cli::CommandContext& c) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  auto api = client::FromConfig(c.Ctx(), *cfg);
  if (!api) return Fail(api.error());
  auto list = (*api)->AdminListHandlersWithResponse(c.Ctx());
  if (!list) return Fail(list.error());
  return api;
}

// --output json: [{"id", "name", "publisher", "version", "kinds": [...]}, ...].
Status List(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto rc = Registry(c);
  if (!rc) return Fail(rc.error());
  auto list = (*rc)->ListAllProviders(c.Ctx(), false);
  if (!list) return Fail(list.error());
  if (*json) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& p : list->providers)
      out.push_back({{"id", p.String()},
                     {"name", p.name},
                     {"publisher", p.publisher},
                     {"version", p.version},
                     {"kinds", p.schema.Kinds()}});
    return cli::PrintDocument(*json, out);
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& p : list->providers) {
    std::string kinds;
    for (const auto& k : p.schema.Kinds()) kinds += (kinds.empty() ? "" : ", ") + k;
    rows.push_back({p.String(), p.name, p.publisher, p.version, kinds});
  }
  return cli::PrintRows(*json, json->format == cli::Format::Name ? std::cout : std::cerr,
                        {"ID", "Name", "Publisher", "Version", "Kinds"}, rows);
}

Status Bootstrap(const cli::CommandContext& c, State& s) {
  auto rc = Registry(c);
  if (!rc) return Fail(rc.error());
  auto p = GetProvider(c, **rc, c.String("id"));
  if (!p) return Fail(p.error());
  pesk::Success("Provider exists in the registry");
  bootstrapper::Bootstrapper bs(*s.AWS);
  pesk::Info("Copying provider assets...");
  return bs.CopyProviderFiles(c.Ctx(), {.ForceCopy = c.Bool("force")}, *p);
}

Status BootstrapAccount(const cli::CommandContext& c, State& s) {
  bootstrapper::Bootstrapper bs(*s.AWS);
  auto out = bs.GetOrDeployBootstrapBucket(c.Ctx());
  if (!out) return Fail(out.error());
  pesk::Successf("bootstrap bucket created: %s", out->AssetsBucket);
  return Ok();
}

// Waits until the deployment reports the handler healthy.
Status WaitHealthy(const cli::CommandContext& c, const client::Client& api, const std::string& handler_id,
                   const aws::Config& cfg) {
  pesk::Info("Waiting for Handler to become healthy...");
  Clock& clock = *cfg.clock;
  const auto started = clock.Now();
  std::optional<Error> last;
  while (true) {
    auto res = api.AdminGetHandlerWithResponse(c.Ctx(), handler_id);
    if (res && res->record) {
      if (res->record->healthy) {
        pesk::Successf("Handler '%s' is healthy", handler_id);
        return Ok();
      }
      pesk::ArgList diags;
      for (const auto& d : res->record->diagnostics)
        diags.push_back(pesk::ArgObject{{"level", d.level}, {"code", d.code}, {"message", d.message}});
      pesk::Warnw("Handler is not healthy yet", "diagnostics", diags);
      last.reset();
    } else if (!res) {
      if (res.error().FindStatus() >= 500) return Fail(res.error());
      last = res.error();
    }
    auto wait = WaitWithinLimit(clock.Now() - started, kHealthInterval, kHealthLimit);
    if (!wait) break;
    if (auto st = clock.Sleep(c.Ctx(), *wait); !st) return st;
  }
  if (last) return Fail(*last);
  return Fail("timed out waiting for Handler to become healthy");
}

// `vx oss provider deploy`: one method per step, run in the order the
// command takes them; each step reads what the earlier ones found. Nothing
// is undone when a later step fails.
class ProviderDeploy {
 public:
  ProviderDeploy(const cli::CommandContext& c, const aws::Config& awscfg) : c_(c), awscfg_(awscfg), bs_(awscfg) {}

  Status Run() {
    if (auto st = LoadSettings(); !st) return st;
    if (auto st = ProviderFromFlag(); !st) return st;
    if (auto st = ParseConfigFlags(); !st) return st;
    if (auto st = CheckDeployment(); !st) return st;
    if (auto st = ChooseVelmoraAccount(); !st) return st;
    if (auto st = ChooseProvider(); !st) return st;
    if (auto st = GetBootstrapBucket(); !st) return st;
    if (auto st = ChooseTargetKind(); !st) return st;
    if (auto st = CopyProviderAssets(); !st) return st;
    if (auto st = ChooseFreeHandlerID(); !st) return st;
    if (auto st = SetConfigParameters(); !st) return st;
    SetFixedParameters();
    PrintRedeployCommand();
    if (auto st = DeployHandlerStack(); !st) return st;
    if (auto st = CreateTargetGroup(); !st) return st;
    if (auto st = RegisterHandler(); !st) return st;
    if (auto st = LinkHandler(); !st) return st;
    return WaitHealthy(c_, *api_, handler_id_, awscfg_);
  }

 private:
  // The deployment configuration must load; the registry client is built.
  Status LoadSettings() {
    auto dcfg = config::Load();
    if (!dcfg) return Fail(dcfg.error());
    auto rc = Registry(c_);
    if (!rc) return Fail(rc.error());
    registry_ = *rc;
    return Ok();
  }

  Status ProviderFromFlag() {
    auto text = c_.String("provider");
    if (text.empty()) return Ok();
    auto p = registry::ParseProvider(text);
    if (!p) return Fail(p.error());
    pesk::Infof("Retrieving provider details for '%s' from the Provider Registry...", p->String());
    auto d = registry_->GetProvider(c_.Ctx(), p->publisher, p->name, p->version);
    if (!d) return Fail(d.error());
    provider_ = *d;
    return Ok();
  }

  Status ParseConfigFlags() {
    auto values = ParseConfigValues(c_.StringSlice("config"));
    if (!values) return Fail(values.error());
    values_ = *values;
    return Ok();
  }

  Status CheckDeployment() {
    auto api = CheckedAPIClient(c_);
    if (!api) return Fail(api.error());
    api_ = *api;
    return Ok();
  }

  Status ChooseVelmoraAccount() {
    auto account = middleware::Account(c_.Ctx(), awscfg_);
    if (!account) return Fail(account.error());
    account_ = *account;
    velmora_account_ = c_.String("velmora-aws-account");
    if (velmora_account_.empty()) {
      velmora_account_ = account_;
      pesk::Warnf("using the current AWS account (%s) as the Velmora account (use --velmora-aws-account to override)",
                  account_);
    }
    return Ok();
  }

  Status ChooseProvider() {
    if (!provider_) {
      auto d = registry::PromptForProviderVersion(c_.Ctx(), *registry_);
      if (!d) return Fail(vx::prompt::NameTheAnswer(d.error(), "--provider"));
      provider_ = *d;
    }
    base_ = provider_->Base();
    return Ok();
  }

  Status GetBootstrapBucket() {
    auto bucket =
        bs_.GetOrDeployBootstrapBucket(c_.Ctx(), {stackdeploy::deployer::WithConfirm(c_.Bool("confirm-bootstrap"))});
    if (!bucket) return Fail(bucket.error());
    bucket_ = *bucket;
    return Ok();
  }

  // --target names the kind (its usage promises as much); else it is chosen.
  Status ChooseTargetKind() {
    kind_ = c_.String("target");
    if (kind_.empty()) {
      auto kind = registry::PromptForTargetKind(*provider_);
      if (!kind) return Fail(vx::prompt::NameTheAnswer(kind.error(), "--target"));
      kind_ = *kind;
      return Ok();
    }
    auto kinds = provider_->schema.Kinds();
    if (std::find(kinds.begin(), kinds.end(), kind_) != kinds.end()) return Ok();
    std::string known;
    for (const auto& k : kinds) known += (known.empty() ? "" : ", ") + k;
    return Fail(fmt::format("the provider {} has no target kind '{}' (it has: {})", provider_->String(), kind_, known));
  }

  Status CopyProviderAssets() {
    pesk::Info("Copying provider assets from the registry to the bootstrap bucket...");
    if (auto st = bs_.CopyProviderFiles(c_.Ctx(), {}, *provider_); !st) return st;
    pesk::Success("Provider assets copied to the bootstrap bucket");
    return Ok();
  }

  // The handler ID names the stack, the IAM role and the Lambda function: a
  // role of that name already in the account asks for another.
  Status ChooseFreeHandlerID() {
    handler_id_ = c_.String("handler-id");
    if (handler_id_.empty()) handler_id_ = DefaultHandlerID(base_);
    aws::iam::Client iam(awscfg_);
    while (true) {
      auto role = iam.GetRole(c_.Ctx(), {.RoleName = handler_id_});
      if (!role) {
        if (aws::IsErrorCode(role.error(), "NoSuchEntity")) return Ok();
        return Fail(role.error());
      }
      pesk::Warnf(
          "A Lambda function named '%s' already exists in the account. You will need to set a custom Handler "
          "ID.\nBy convention, we use 'vx-handler-[publisher]-[name]-[suffix]' as Handler IDs, for example: "
          "'vx-handler-velmora-aws-dev'.",
          handler_id_);
      vx::prompt::InputOptions o;
      o.validator = vx::prompt::MinLength1;
      auto answer = vx::prompt::Input("Unique Handler ID:", o);
      if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--handler-id"));
      handler_id_ = *answer;
    }
  }

  // One stack parameter per config key of the schema, in ascending key order.
  Status SetConfigParameters() {
    if (!provider_->schema.config) return Ok();
    pesk::Info("This Provider requires configuration");
    for (const auto& [key, field] : *provider_->schema.config) {  // std::map: ascending keys
      auto value = field.secret ? SecretValue(key) : PlainValue(key);
      if (!value) return Fail(value.error());
      std::string pkey = ParameterKey(key, field.secret);
      pesk::Infof("Setting CloudFormation parameter %s=%s", pkey, *value);
      params_.push_back({.ParameterKey = pkey, .ParameterValue = *value});
      remembered_.push_back("--config " + ShellWord(key + "=" + *value));
    }
    return Ok();
  }

  // The value of a secret key is its SSM reference: given as one (the
  // printed one-liner passes it so), else the given or asked secret is
  // stored first.
  Result<std::string> SecretValue(const std::string& key) {
    std::string name = SecretName(base_, handler_id_, key);
    auto given = values_.find(key);
    if (given != values_.end() && given->second.starts_with(kSecretScheme)) return given->second;
    std::string secret;
    if (given != values_.end()) {
      secret = given->second;
    } else {
      auto answer = AskSecret(key, fmt::format("This will be stored in AWS SSM Parameter Store with name '{}'", name));
      if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--config " + key + "=..."));
      secret = *answer;
    }
    if (auto st = PutSecret(c_.Ctx(), awscfg_, name, secret); !st) return Fail(st.error());
    pesk::Successf("Added to AWS SSM Parameter Store with name '%s'", name);
    return kSecretScheme + name;
  }

  Result<std::string> PlainValue(const std::string& key) {
    if (auto given = values_.find(key); given != values_.end()) return given->second;
    auto answer = vx::prompt::Input(key + ":");
    if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--config " + key + "=..."));
    return *answer;
  }

  void SetFixedParameters() {
    params_.push_back({.ParameterKey = "VelmoraAWSAccountID", .ParameterValue = velmora_account_});
    params_.push_back(
        {.ParameterKey = "AssetPath", .ParameterValue = bootstrapper::BootstrapKey(base_, "handler.zip")});
    params_.push_back({.ParameterKey = "BootstrapBucketName", .ParameterValue = bucket_.AssetsBucket});
    params_.push_back({.ParameterKey = "HandlerID", .ParameterValue = handler_id_});
    group_id_ = c_.String("target-group-id");
    if (group_id_.empty()) group_id_ = DefaultTargetGroupID(handler_id_);
  }

  void PrintRedeployCommand() const {
    std::string config_args;
    for (const auto& r : remembered_) config_args += (config_args.empty() ? "" : " ") + r;
    pesk::Log("");
    pesk::Infof("You can use the following one-liner command to redeploy this Provider in future:\n%s",
                fmt::format("vx oss provider deploy --velmora-aws-account {} --handler-id {} --target-group-id {} "
                            "--provider {} {}",
                            ShellWord(velmora_account_), ShellWord(handler_id_), ShellWord(group_id_),
                            ShellWord(base_.String()), config_args));
    pesk::Log("");
  }

  Status DeployHandlerStack() {
    pesk::Infof("Deploying CloudFormation stack for Handler '%s'", handler_id_);
    auto deployer = stackdeploy::deployer::Deployer::NewFromConfig(awscfg_);
    auto res =
        deployer.Deploy(c_.Ctx(), {.Template = bucket_.CloudFormationURL(base_.publisher, base_.name, base_.version),
                                   .Params = params_,
                                   .StackName = handler_id_,
                                   .Confirm = true});
    if (!res) return Fail(res.error());
    if (res->FinalStatus != "CREATE_COMPLETE")
      return Fail(fmt::format("failed to deploy CloudFormation stack for Handler '{}", handler_id_));
    pesk::Infof("Deployment completed for HandlerID %s", handler_id_);
    return Ok();
  }

  Status CreateTargetGroup() {
    pesk::Infof("Creating a Target Group '%s' to route Access Requests to the Handler", group_id_);
    auto tg = api_->AdminCreateTargetGroupWithResponse(
        c_.Ctx(), {group_id_, {base_.publisher, base_.name, base_.version, kind_}});
    if (!tg) return Fail(tg.error());
    if (tg->status >= 300) return Fail(client::APIError(tg->status, tg->body, "vx oss login", ""));
    pesk::Successf("Target Group created: %s", group_id_);
    return Ok();
  }

  // The handler runs in the current AWS account, not the Velmora one.
  Status RegisterHandler() {
    auto reg = api_->AdminRegisterHandlerWithResponse(c_.Ctx(), {handler_id_, "aws-lambda", account_, awscfg_.region});
    if (!reg) return Fail(reg.error());
    pesk::Infof("Successfully registered Handler '%s' with Velmora", handler_id_);
    return Ok();
  }

  Status LinkHandler() {
    auto link = api_->AdminCreateTargetGroupLinkWithResponse(c_.Ctx(), group_id_, {handler_id_, kind_, 100});
    if (!link) return Fail(link.error());
    pesk::Infof("Successfully linked Handler '%s' with Target Group '%s'", handler_id_, group_id_);
    return Ok();
  }

  const cli::CommandContext& c_;
  const aws::Config& awscfg_;
  bootstrapper::Bootstrapper bs_;
  std::shared_ptr<registry::Client> registry_;
  std::optional<registry::ProviderDetail> provider_;
  registry::Provider base_;
  std::map<std::string, std::string> values_;
  std::shared_ptr<client::Client> api_;
  std::string account_;          // the current AWS account: the handler runs here
  std::string velmora_account_;  // trusted by the handler's stack
  bootstrapper::BootstrapStackOutput bucket_;
  std::string kind_;
  std::string handler_id_;
  std::string group_id_;
  std::vector<cf::Parameter> params_;
  std::vector<std::string> remembered_;  // the --config items of the one-liner
};

Status Deploy(const cli::CommandContext& c, State& s) { return ProviderDeploy(c, *s.AWS).Run(); }

Status Destroy(const cli::CommandContext& c, State& s) {
  const aws::Config& awscfg = *s.AWS;
  auto api = CheckedAPIClient(c);
  if (!api) return Fail(api.error());
  std::string handler_id = c.String("handler-id");

  auto runtime = handlerclient::NewLambdaRuntime(c.Ctx(), handler_id);
  if (!runtime) return Fail(runtime.error());
  auto described = handlerclient::Client(*runtime).Describe(c.Ctx());
  if (!described)
    pesk::Errorf("Error when describing Handler Lambda function (continuing with deletion anyway): %s",
                 described.error().Text());

  if (c.Bool("delete-cloudformation-stack")) {
    cf::Client cfn(awscfg);
    auto stacks = cfn.DescribeStacks(c.Ctx(), {.StackName = handler_id});
    if (!stacks) return Fail(stacks.error());
    if (stacks->Stacks.empty()) return Fail("could not find stack " + handler_id);
    pesk::Infof("Deleting CloudFormation stack '%s'", handler_id);
    auto deployer = stackdeploy::deployer::Deployer::NewFromConfig(awscfg);
    if (auto del = deployer.Delete(c.Ctx(), handler_id, ""); !del) return Fail(del.error());
  }

  std::string group_id = c.String("target-group-id");
  if (group_id.empty()) group_id = DefaultTargetGroupID(handler_id);
  pesk::Infof("Deleting Target Group '%s'", group_id);
  if (auto r = (*api)->AdminDeleteTargetGroupWithResponse(c.Ctx(), group_id); !r) return Fail(r.error());
  pesk::Infof("Deleting Handler '%s'", handler_id);
  if (auto r = (*api)->AdminDeleteHandlerWithResponse(c.Ctx(), handler_id); !r) return Fail(r.error());
  pesk::Successf("Handler '%s' has been removed", handler_id);
  if (described)
    pesk::Infof("You can deploy this handler again by running:\nvx oss provider deploy -p %s --handler-id %s",
                ShellWord(described->provider.String()), ShellWord(handler_id));
  return Ok();
}

}  // namespace

void RegisterGenerateActions(cli::ActionRegistry& r);

void RegisterActions(cli::ActionRegistry& r) {
  using middleware::RequireAWSCredentials;
  using middleware::WithBeforeFuncs;
  r.Add("oss provider list", List);
  r.Add("oss provider bootstrap", WithBeforeFuncs(Bootstrap, {RequireAWSCredentials}));
  r.Add("oss provider deploy", WithBeforeFuncs(Deploy, {RequireAWSCredentials}));
  r.Add("oss provider destroy", WithBeforeFuncs(Destroy, {RequireAWSCredentials}));
  r.Add("oss bootstrap", WithBeforeFuncs(BootstrapAccount, {RequireAWSCredentials}));
  RegisterGenerateActions(r);
}

}  // namespace vx::oss::cmd::provider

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
  auto json = cli::WantJSON(c);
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
    return cli::PrintJSON(out);
  }
  table::Table t(std::cerr);
  t.Columns({"ID", "Name", "Publisher", "Version", "Kinds"});
  for (const auto& p : list->providers) {
    std::string kinds;
    for (const auto& k : p.schema.Kinds()) kinds += (kinds.empty() ? "" : ", ") + k;
    t.Row({p.String(), p.name, p.publisher, p.version, kinds});
  }
  return t.Flush();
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

Status Deploy(const cli::CommandContext& c, State& s) {
  const aws::Config& awscfg = *s.AWS;
  bootstrapper::Bootstrapper bs(awscfg);
  auto dcfg = config::Load();
  if (!dcfg) return Fail(dcfg.error());
  auto rc = Registry(c);
  if (!rc) return Fail(rc.error());

  std::optional<registry::ProviderDetail> provider;
  if (auto text = c.String("provider"); !text.empty()) {
    auto p = registry::ParseProvider(text);
    if (!p) return Fail(p.error());
    pesk::Infof("Retrieving provider details for '%s' from the Provider Registry...", p->String());
    auto d = (*rc)->GetProvider(c.Ctx(), p->publisher, p->name, p->version);
    if (!d) return Fail(d.error());
    provider = *d;
  }
  auto values = ParseConfigValues(c.StringSlice("config"));
  if (!values) return Fail(values.error());

  auto api = CheckedAPIClient(c);
  if (!api) return Fail(api.error());

  auto account = middleware::Account(c.Ctx(), awscfg);
  if (!account) return Fail(account.error());
  std::string velmora_account = c.String("velmora-aws-account");
  if (velmora_account.empty()) {
    velmora_account = *account;
    pesk::Warnf("using the current AWS account (%s) as the Velmora account (use --velmora-aws-account to override)",
                *account);
  }

  if (!provider) {
    auto d = registry::PromptForProviderVersion(c.Ctx(), **rc);
    if (!d) return Fail(vx::prompt::NameTheAnswer(d.error(), "--provider"));
    provider = *d;
  }
  const registry::Provider base = provider->Base();

  auto bucket =
      bs.GetOrDeployBootstrapBucket(c.Ctx(), {stackdeploy::deployer::WithConfirm(c.Bool("confirm-bootstrap"))});
  if (!bucket) return Fail(bucket.error());

  // --target names the kind (its usage promises as much); else it is chosen.
  Result<std::string> kind = c.String("target");
  if (kind->empty()) {
    kind = registry::PromptForTargetKind(*provider);
    if (!kind) return Fail(vx::prompt::NameTheAnswer(kind.error(), "--target"));
  } else if (auto kinds = provider->schema.Kinds(); std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
    std::string known;
    for (const auto& k : kinds) known += (known.empty() ? "" : ", ") + k;
    return Fail(fmt::format("the provider {} has no target kind '{}' (it has: {})", provider->String(), *kind, known));
  }

  pesk::Info("Copying provider assets from the registry to the bootstrap bucket...");
  if (auto st = bs.CopyProviderFiles(c.Ctx(), {}, *provider); !st) return st;
  pesk::Success("Provider assets copied to the bootstrap bucket");

  std::string handler_id = c.String("handler-id");
  if (handler_id.empty()) handler_id = DefaultHandlerID(base);
  aws::iam::Client iam(awscfg);
  while (true) {
    auto role = iam.GetRole(c.Ctx(), {.RoleName = handler_id});
    if (!role) {
      if (aws::IsErrorCode(role.error(), "NoSuchEntity")) break;
      return Fail(role.error());
    }
    pesk::Warnf(
        "A Lambda function named '%s' already exists in the account. You will need to set a custom Handler "
        "ID.\nBy convention, we use 'vx-handler-[publisher]-[name]-[suffix]' as Handler IDs, for example: "
        "'vx-handler-velmora-aws-dev'.",
        handler_id);
    vx::prompt::InputOptions o;
    o.validator = vx::prompt::MinLength1;
    auto answer = vx::prompt::Input("Unique Handler ID:", o);
    if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--handler-id"));
    handler_id = *answer;
  }

  std::vector<cf::Parameter> params;
  std::vector<std::string> remembered;
  if (provider->schema.config) {
    pesk::Info("This Provider requires configuration");
    for (const auto& [key, field] : *provider->schema.config) {  // std::map: ascending keys
      std::string value;
      auto given = values->find(key);
      if (field.secret) {
        std::string name = SecretName(base, handler_id, key);
        if (given != values->end() && given->second.starts_with(kSecretScheme)) {
          value = given->second;  // already a reference, as the one-liner passes it
        } else {
          std::string secret;
          if (given != values->end()) {
            secret = given->second;
          } else {
            auto answer =
                AskSecret(key, fmt::format("This will be stored in AWS SSM Parameter Store with name '{}'", name));
            if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--config " + key + "=..."));
            secret = *answer;
          }
          if (auto st = PutSecret(c.Ctx(), awscfg, name, secret); !st) return st;
          pesk::Successf("Added to AWS SSM Parameter Store with name '%s'", name);
          value = kSecretScheme + name;
        }
      } else if (given != values->end()) {
        value = given->second;
      } else {
        auto answer = vx::prompt::Input(key + ":");
        if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--config " + key + "=..."));
        value = *answer;
      }
      std::string pkey = ParameterKey(key, field.secret);
      pesk::Infof("Setting CloudFormation parameter %s=%s", pkey, value);
      params.push_back({.ParameterKey = pkey, .ParameterValue = value});
      remembered.push_back("--config " + ShellWord(key + "=" + value));
    }
  }
  params.push_back({.ParameterKey = "VelmoraAWSAccountID", .ParameterValue = velmora_account});
  params.push_back({.ParameterKey = "AssetPath", .ParameterValue = bootstrapper::BootstrapKey(base, "handler.zip")});
  params.push_back({.ParameterKey = "BootstrapBucketName", .ParameterValue = bucket->AssetsBucket});
  params.push_back({.ParameterKey = "HandlerID", .ParameterValue = handler_id});
  std::string group_id = c.String("target-group-id");
  if (group_id.empty()) group_id = DefaultTargetGroupID(handler_id);

  std::string config_args;
  for (const auto& r : remembered) config_args += (config_args.empty() ? "" : " ") + r;
  pesk::Log("");
  pesk::Infof("You can use the following one-liner command to redeploy this Provider in future:\n%s",
              fmt::format("vx oss provider deploy --velmora-aws-account {} --handler-id {} --target-group-id {} "
                          "--provider {} {}",
                          ShellWord(velmora_account), ShellWord(handler_id), ShellWord(group_id),
                          ShellWord(base.String()), config_args));
  pesk::Log("");

  pesk::Infof("Deploying CloudFormation stack for Handler '%s'", handler_id);
  auto deployer = stackdeploy::deployer::Deployer::NewFromConfig(awscfg);
  auto res = deployer.Deploy(c.Ctx(), {.Template = bucket->CloudFormationURL(base.publisher, base.name, base.version),
                                       .Params = params,
                                       .StackName = handler_id,
                                       .Confirm = true});
  if (!res) return Fail(res.error());
  if (res->FinalStatus != "CREATE_COMPLETE")
    return Fail(fmt::format("failed to deploy CloudFormation stack for Handler '{}", handler_id));

  pesk::Infof("Deployment completed for HandlerID %s", handler_id);
  pesk::Infof("Creating a Target Group '%s' to route Access Requests to the Handler", group_id);
  auto tg =
      (*api)->AdminCreateTargetGroupWithResponse(c.Ctx(), {group_id, {base.publisher, base.name, base.version, *kind}});
  if (!tg) return Fail(tg.error());
  if (tg->status >= 300) return Fail(client::APIError(tg->status, tg->body, "vx oss login", ""));
  pesk::Successf("Target Group created: %s", group_id);

  auto reg = (*api)->AdminRegisterHandlerWithResponse(c.Ctx(), {handler_id, "aws-lambda", *account, awscfg.region});
  if (!reg) return Fail(reg.error());
  pesk::Infof("Successfully registered Handler '%s' with Velmora", handler_id);

  auto link = (*api)->AdminCreateTargetGroupLinkWithResponse(c.Ctx(), group_id, {handler_id, *kind, 100});
  if (!link) return Fail(link.error());
  pesk::Infof("Successfully linked Handler '%s' with Target Group '%s'", handler_id, group_id);

  return WaitHealthy(c, **api, handler_id, awscfg);
}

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

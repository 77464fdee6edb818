// `vx oss provider generate cloudformation-create|cloudformation-update`:
// prints the `aws cloudformation` command line for a handler stack, with a
// presigned template address; deploys nothing itself.
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "lib/aws/cloudformation.h"
#include "lib/aws/s3.h"
#include "lib/prompt/prompt.h"
#include "oss/cmd/command/provider/params.h"
#include "oss/cmd/command/provider/secrets.h"
#include "oss/pkg/authflow/authflow.h"
#include "oss/registry/bootstrapper/bootstrapper.h"
#include "oss/registry/providerregistrysdk/client.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::cmd::provider {

namespace {

constexpr std::string_view kSecretPrefix = "awsssm:///velmora/provider/";

Result<std::string> AskIfEmpty(std::string value, const std::string& question, std::optional<std::string> def = {}) {
  if (!value.empty()) return value;
  vx::prompt::InputOptions o;
  o.default_value = std::move(def);
  return vx::prompt::Input(question, o);
}

// The template beside the handler archive: the first "handler.zip" of the
// asset path replaced by "cloudformation.json".
std::string TemplateKey(std::string asset_path) {
  if (auto pos = asset_path.find("handler.zip"); pos != std::string::npos)
    asset_path.replace(pos, std::string_view("handler.zip").size(), "cloudformation.json");
  return asset_path;
}

Status PrintCommand(const Context& ctx, const aws::Config& cfg, const char* verb, const std::string& stack,
                    const std::map<std::string, std::string>& params) {
  std::string bucket, key;
  if (auto it = params.find("BootstrapBucketName"); it != params.end()) bucket = it->second;
  if (auto it = params.find("AssetPath"); it != params.end()) key = TemplateKey(it->second);
  aws::s3::Client s3(cfg);
  auto url = s3.PresignGetObject(ctx, {.Bucket = bucket, .Key = key, .Expires = std::chrono::hours(1)});
  if (!url) {
    authflow::PlainLog(fmt::format("Couldn't get a presigned request to get {}:{}. Here's why: {}\n", bucket, key,
                                   url.error().Text()));
    // Without the address there is no command to print: that is a failure.
    return Fail(url.error().Wrap("presigning the template address"));
  }
  std::string line = fmt::format("aws cloudformation {} --stack-name {}  --region {}  --template-url {} --parameters ",
                                 verb, ShellWord(stack), ShellWord(cfg.region), ShellQuoted(*url));
  for (const auto& [k, v] : params)
    line += "ParameterKey=" + ShellQuoted(k) + ",ParameterValue=" + ShellQuoted(v) + " ";
  line += "--capabilities CAPABILITY_NAMED_IAM \n";
  std::cout << line << std::flush;
  return Ok();
}

Status Create(const cli::CommandContext& c) {
  auto rc = registry::NewClient(c.Ctx());
  if (!rc) return Fail(rc.error().Wrap("configuring registry client"));
  auto p = registry::ParseProvider(c.String("provider-id"));
  if (!p) return Fail(p.error());
  auto provider = (*rc)->GetProvider(c.Ctx(), p->publisher, p->name, p->version);
  if (!provider) return Fail(provider.error());

  auto handler_id = AskIfEmpty(c.String("handler-id"), "enter the cloudformation stackname:");
  if (!handler_id) return Fail(handler_id.error());
  auto region = AskIfEmpty(c.String("region"), "enter the region of cloudformation stack deployment");
  if (!region) return Fail(region.error());

  std::map<std::string, std::string> params;
  params["BootstrapBucketName"] = c.String("bootstrap-bucket");
  params["HandlerID"] = *handler_id;
  params["VelmoraAWSAccountID"] = c.String("velmora-aws-account");
  params["AssetPath"] = bootstrapper::BootstrapKey(*p, "handler.zip");

  auto cfg = aws::LoadDefaultConfig(c.Ctx(), {aws::WithRegion(*region)});
  if (!cfg) return Fail(cfg.error());

  if (provider->schema.config) {
    pesk::Info("Enter the values for your configurations:");
    for (const auto& [key, field] : *provider->schema.config) {
      if (field.secret) {
        std::string name = SecretName(*p, *handler_id, key);
        auto value = AskSecret(key, fmt::format("This will be stored in AWS SSM Parameter Store with name '{}'", name));
        if (!value) return Fail(value.error());
        if (auto st = PutSecret(c.Ctx(), *cfg, name, *value); !st) return st;
        pesk::Successf("Added to AWS SSM Parameter Store with name '%s'", name);
        params[ParameterKey(key, true)] = name;
      } else {
        auto value = vx::prompt::Input(key + ":");
        if (!value) return Fail(value.error());
        params[ParameterKey(key, false)] = *value;
      }
    }
  }
  if (params["VelmoraAWSAccountID"].empty()) {
    auto account = vx::prompt::Input("The ID of the AWS account where Velmora is deployed:");
    if (!account) return Fail(account.error());
    params["VelmoraAWSAccountID"] = *account;
  }
  return PrintCommand(c.Ctx(), *cfg, "create-stack", *handler_id, params);
}

Status Update(const cli::CommandContext& c) {
  std::string handler_id = c.String("handler-id");
  auto cfg = aws::LoadDefaultConfig(c.Ctx(), {aws::WithRegion(c.String("region"))});
  if (!cfg) return Fail(cfg.error());
  aws::cloudformation::Client cfn(*cfg);
  auto stacks = cfn.DescribeStacks(c.Ctx(), {.StackName = handler_id});
  if (!stacks) return Fail(stacks.error());
  if (stacks->Stacks.empty()) return Ok();

  std::string new_asset_path;
  bool provider_given = !c.String("provider-id").empty();
  if (provider_given) {
    auto rc = registry::NewClient(c.Ctx());
    if (!rc) return Fail(rc.error().Wrap("configuring provider registry client"));
    auto p = registry::ParseProvider(c.String("provider-id"));
    if (!p) return Fail(p.error());
    if (auto d = (*rc)->GetProvider(c.Ctx(), p->publisher, p->name, p->version); !d) return Fail(d.error());
    new_asset_path = bootstrapper::BootstrapKey(*p, "handler.zip");
  }

  std::map<std::string, std::string> params;
  if (provider_given) params["AssetPath"] = new_asset_path;
  bool keep_all = c.Bool("use-previous-value");
  for (const auto& param : stacks->Stacks[0].Parameters) {
    const std::string& key = param.ParameterKey;
    const std::string& current = param.ParameterValue;
    if (key == "HandlerID" || key == "BootstrapBucketName" || keep_all) {
      params[key] = current;
    } else if (current.starts_with(kSecretPrefix)) {
      std::string name = current.substr(std::string_view("awsssm://").size());
      auto yes = vx::prompt::Confirm("Do you want to update value for " + key + " in AWS parameter store?", false);
      if (!yes) return Fail(yes.error());
      if (*yes) {
        auto value = AskSecret(
            key, fmt::format("This will be stored in aws system manager parameter store with name '{}'", name));
        if (!value) return Fail(value.error());
        if (auto st = PutSecret(c.Ctx(), *cfg, name, *value); !st) return st;
        pesk::Successf("Updated value in AWS System Manager Parameter Store for key with name '%s'", name);
      }
      params[key] = current;
    } else if (provider_given && key == "AssetPath") {
      params[key] = new_asset_path;
    } else {
      auto value = AskIfEmpty("", key + ":", current);
      if (!value) return Fail(value.error());
      params[key] = *value;
    }
  }
  return PrintCommand(c.Ctx(), *cfg, "update-stack", handler_id, params);
}

}  // namespace

void RegisterGenerateActions(cli::ActionRegistry& r) {
  r.Add("oss provider generate cloudformation-create", Create);
  r.Add("oss provider generate cloudformation-update", Update);
}

}  // namespace vx::oss::cmd::provider

// `vx oss handler ...`: registrations through the deployment API, direct
// validation through the handler's Lambda function, and its logs.
#include <iostream>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/aws/cloudformation.h"
#include "lib/aws/logs_reader.h"
#include "lib/base/files.h"
#include "lib/prompt/prompt.h"
#include "oss/cmd/apicall/apicall.h"
#include "oss/cmd/middleware/middleware.h"
#include "oss/pkg/client/client.h"
#include "oss/pkg/prompt/prompt.h"
#include "oss/registry/handlerclient/handlerclient.h"
#include "pesk/pesklog/log.h"
#include "pkg/table/table.h"

namespace vx::oss::cmd::handler {

namespace {

const std::vector<std::string> kHandlerColumns = {"ID", "Account", "Region", "Health"};

std::vector<std::string> HandlerRow(const client::TGHandler& h) {
  return {h.id, h.awsAccount, h.awsRegion, h.healthy ? "healthy" : "unhealthy"};
}

Status Register(const cli::CommandContext& c) {
  auto id = apicall::FlagOrInput(c, "id", "Enter the handler ID (this should be the cloudfromation stack name)");
  if (!id) return Fail(id.error());
  vx::prompt::InputOptions runtime_opts;
  runtime_opts.default_value = "aws-lambda";
  auto runtime = apicall::FlagOrInput(c, "runtime", "Enter the runtime", runtime_opts);
  if (!runtime) return Fail(runtime.error());
  vx::prompt::InputOptions region_opts;
  if (auto r = Getenv("AWS_REGION"); !r.empty()) region_opts.default_value = r;
  auto region =
      apicall::FlagOrInput(c, "aws-region", "Enter the AWS Region that the handler is deployed in", region_opts);
  if (!region) return Fail(region.error());
  auto account = apicall::FlagOrInput(c, "aws-account", "Enter the AWS Account ID that your handler is deployed in:");
  if (!account) return Fail(account.error());

  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto res = (*api)->AdminRegisterHandlerWithResponse(c.Ctx(), {*id, *runtime, *account, *region});
  if (!res) return Fail(res.error());
  pesk::Successf("Successfully registered handler '%s' with Velmora", *id);
  return Ok();
}

Status List(const cli::CommandContext& c) {
  auto json = cli::OutputOf(c, true);
  if (!json) return Fail(json.error());
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto list = client::RecordOf((*api)->AdminListHandlersWithResponse(c.Ctx()));
  if (!list) return Fail(list.error());
  return apicall::PrintList(*json, list->res, std::cerr, kHandlerColumns, HandlerRow);
}

Status Diagnostics(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  client::TGHandler h;
  if (auto id = c.String("id"); !id.empty()) {
    auto got = client::RecordOf((*api)->AdminGetHandlerWithResponse(c.Ctx(), id));
    if (!got) return Fail(got.error());
    h = *got;
  } else {
    auto chosen = prompt::Handler(c.Ctx(), **api);
    if (!chosen) return Fail(vx::prompt::NameTheAnswer(chosen.error(), "--id"));
    h = *chosen;
  }
  pesk::Log("Handler");
  table::Table t(std::cerr);
  t.Columns(kHandlerColumns);
  t.Row(HandlerRow(h));
  if (auto st = t.Flush(); !st) return st;
  pesk::Log("");
  pesk::Log("Diagnostics");
  table::Table d(std::cerr);
  d.Columns({"Level", "Message"});
  for (const auto& diag : h.diagnostics) d.Row({diag.level, diag.message});
  return d.Flush();
}

Status Delete(const cli::CommandContext& c) {
  auto api = apicall::NewClient(c);
  if (!api) return Fail(api.error());
  auto id = apicall::HandlerID(c, **api, "id");
  if (!id) return Fail(id.error());
  auto res = (*api)->AdminDeleteHandlerWithResponse(c.Ctx(), *id);
  if (!res) return Fail(res.error());
  pesk::Success("Deleted handler " + *id);
  return Ok();
}

Status Validate(const cli::CommandContext& c) {
  if (c.String("runtime") != "aws-lambda") return Fail("unsupported runtime. Supported runtimes are [aws-lambda]");
  std::string id = c.String("id");
  auto runtime = handlerclient::NewLambdaRuntime(c.Ctx(), id);
  if (!runtime) return Fail(runtime.error());
  if (auto stack = c.String("cloudformation-stack-name"); !stack.empty()) {
    std::string region = c.String("aws-region");
    auto cfg = aws::LoadDefaultConfig(c.Ctx(), {aws::WithRegion(region)});
    if (!cfg) return Fail(cfg.error());
    aws::cloudformation::Client cfn(*cfg);
    auto out = cfn.DescribeStacks(c.Ctx(), {.StackName = stack});
    if (!out) return Fail(out.error());
    if (out->Stacks.empty()) return Fail("could not find stack " + stack);
    pesk::Infof("cloudformation stack '%s' exists in '%s' and is in '%s' state", stack, region,
                out->Stacks[0].StackStatus);
  }
  handlerclient::Client hc(*runtime);
  auto d = hc.Describe(c.Ctx());
  if (!d) return Fail(d.error());
  pesk::Logf("Provider: %s/%s@%s\n", d->provider.publisher, d->provider.name, d->provider.version);
  pesk::Logf("Provider Schema:\n%s", d->schema.CompactJSON());
  if (!d->diagnostics.empty()) {
    pesk::ArgList logs;
    for (const auto& l : d->diagnostics) logs.push_back(pesk::ArgObject{{"level", l.level}, {"msg", l.msg}});
    pesk::Infow("Deployment Diagnostics", "logs", logs);
  }
  if (d->healthy) pesk::Success("Deployment is healthy");
  else pesk::Error("Deployment is unhealthy");
  return Ok();
}

Result<std::string> LogGroup(const cli::CommandContext& c) {
  std::string id = c.String("id");
  if (id.empty()) {
    auto api = apicall::NewClient(c);
    if (!api) return Fail(api.error());
    auto chosen = apicall::HandlerID(c, **api, "id");
    if (!chosen) return Fail(chosen.error());
    id = *chosen;
  }
  return "/aws/lambda/" + id;
}

Status LogsGet(const cli::CommandContext& c, middleware::State& s) {
  auto cfg = middleware::ConfigFromContextOrDefault(c.Ctx(), s);
  if (!cfg) return Fail(cfg.error());
  auto group = LogGroup(c);
  if (!group) return Fail(group.error());
  pesk::Infof("Starting to get logs for Health check lambda, log group id: %s", *group);
  auto now = cfg->clock->Now();
  auto start = aws::logs::ParseTime(c.String("start"), now);
  if (!start) return Fail(start.error());
  auto end = aws::logs::ParseTime(c.String("end"), now);
  if (!end) return Fail(end.error());
  aws::logs::Reader r(*cfg, {.LogGroupName = *group, .Pretty = true}, std::cout);
  return r.Get(c.Ctx(), *start, *end);
}

Status LogsWatch(const cli::CommandContext& c, middleware::State& s) {
  auto cfg = middleware::ConfigFromContextOrDefault(c.Ctx(), s);
  if (!cfg) return Fail(cfg.error());
  auto group = LogGroup(c);
  if (!group) return Fail(group.error());
  pesk::Infof("Starting to watch logs for log group id: %s", *group);
  aws::logs::Reader r(*cfg, {.LogGroupName = *group, .Pretty = true}, std::cout);
  return r.Watch(c.Ctx());
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("oss handler register", Register);
  r.Add("oss handler list", List);
  r.Add("oss handler diagnostics", Diagnostics);
  r.Add("oss handler delete", Delete);
  r.Add("oss handler validate", Validate);
  r.Add("oss handler logs get", middleware::WithBeforeFuncs(LogsGet, {}));
  r.Add("oss handler logs watch", middleware::WithBeforeFuncs(LogsWatch, {}));
}

}  // namespace vx::oss::cmd::handler

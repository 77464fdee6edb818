// `vx oss handler ...`: registrations through the deployment API, direct
// validation through the handler's Lambda function, and its logs.
#include <iostream>

#include <fmt/format.h>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/aws/cloudformation.h"
#include "lib/aws/logs_reader.h"
#include "lib/base/files.h"
#include "lib/prompt/prompt.h"
#include "oss/cmd/middleware/middleware.h"
#include "oss/pkg/client/client.h"
#include "oss/pkg/config/config.h"
#include "oss/pkg/prompt/prompt.h"
#include "oss/registry/handlerclient/handlerclient.h"
#include "pesk/pesklog/log.h"
#include "pkg/table/table.h"

namespace vx::oss::cmd::handler {

namespace {

Result<std::shared_ptr<client::Client>> APIClient(const cli::CommandContext& c) {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  return client::FromConfig(c.Ctx(), *cfg);
}

Error NoRecord(int status) { return Error(fmt::format("Velmora API answered with status {} and no record", status)); }

// The handler named by --id, else one chosen from the registered ones.
Result<std::string> HandlerID(const cli::CommandContext& c, const client::Client& api) {
  if (auto id = c.String("id"); !id.empty()) return id;
  auto h = prompt::Handler(c.Ctx(), api);
  if (!h) return Fail(vx::prompt::NameTheAnswer(h.error(), "--id"));
  return h->id;
}

void HandlerRow(table::Table& t, const client::TGHandler& h) {
  t.Row({h.id, h.awsAccount, h.awsRegion, h.healthy ? "healthy" : "unhealthy"});
}

// The flag's value, else the answer to the question.
Result<std::string> AskIfEmpty(const cli::CommandContext& c, const std::string& flag, const std::string& question,
                               vx::prompt::InputOptions o = {}) {
  if (auto value = c.String(flag); !value.empty()) return value;
  auto answer = vx::prompt::Input(question, o);
  if (!answer) return Fail(vx::prompt::NameTheAnswer(answer.error(), "--" + flag));
  return answer;
}

Status Register(const cli::CommandContext& c) {
  auto id = AskIfEmpty(c, "id", "Enter the hander ID (this should be the cloudfromation stack name)");
  if (!id) return Fail(id.error());
  vx::prompt::InputOptions runtime_opts;
  runtime_opts.default_value = "aws-lambda";
  auto runtime = AskIfEmpty(c, "runtime", "Enter the runtime", runtime_opts);
  if (!runtime) return Fail(runtime.error());
  vx::prompt::InputOptions region_opts;
  if (auto r = Getenv("AWS_REGION"); !r.empty()) region_opts.default_value = r;
  auto region = AskIfEmpty(c, "aws-region", "Enter the AWS Region that the handler is deployed in", region_opts);
  if (!region) return Fail(region.error());
  auto account = AskIfEmpty(c, "aws-account", "Enter the AWS Account ID that your handler is deployed in:");
  if (!account) return Fail(account.error());

  auto api = APIClient(c);
  if (!api) return Fail(api.error());
  auto res = (*api)->AdminRegisterHandlerWithResponse(c.Ctx(), {*id, *runtime, *account, *region});
  if (!res) return Fail(res.error());
  pesk::Successf("Successfully registered handler '%s' with Velmora", *id);
  return Ok();
}

Status List(const cli::CommandContext& c) {
  auto json = cli::WantJSON(c);
  if (!json) return Fail(json.error());
  auto api = APIClient(c);
  if (!api) return Fail(api.error());
  auto res = (*api)->AdminListHandlersWithResponse(c.Ctx());
  if (!res) return Fail(res.error());
  if (!res->record) return Fail(NoRecord(res->status));
  if (*json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& h : res->record->res) list.push_back(client::ToJSON(h));
    return cli::PrintJSON(list);
  }
  table::Table t(std::cerr);
  t.Columns({"ID", "Account", "Region", "Health"});
  for (const auto& h : res->record->res) HandlerRow(t, h);
  return t.Flush();
}

Status Diagnostics(const cli::CommandContext& c) {
  auto api = APIClient(c);
  if (!api) return Fail(api.error());
  client::TGHandler h;
  if (auto id = c.String("id"); !id.empty()) {
    auto res = (*api)->AdminGetHandlerWithResponse(c.Ctx(), id);
    if (!res) return Fail(res.error());
    if (!res->record) return Fail(NoRecord(res->status));
    h = *res->record;
  } else {
    auto chosen = prompt::Handler(c.Ctx(), **api);
    if (!chosen) return Fail(vx::prompt::NameTheAnswer(chosen.error(), "--id"));
    h = *chosen;
  }
  pesk::Log("Handler");
  table::Table t(std::cerr);
  t.Columns({"ID", "Account", "Region", "Health"});
  HandlerRow(t, h);
  if (auto st = t.Flush(); !st) return st;
  pesk::Log("");
  pesk::Log("Diagnostics");
  table::Table d(std::cerr);
  d.Columns({"Level", "Message"});
  for (const auto& diag : h.diagnostics) d.Row({diag.level, diag.message});
  return d.Flush();
}

Status Delete(const cli::CommandContext& c) {
  auto api = APIClient(c);
  if (!api) return Fail(api.error());
  auto id = HandlerID(c, **api);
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
    auto api = APIClient(c);
    if (!api) return Fail(api.error());
    auto chosen = HandlerID(c, **api);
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

// Calls one lib/aws operation and prints its answer as JSON, so that the
// Python tests can drive every operation against real peers:
//   aws_probe <operation> '<json input>'
// Prints {"ok": {...}} or {"error": text, "code": ..., "status": ...}.
// Configuration comes from the environment as for vx itself.
#include <atomic>
#include <csignal>
#include <thread>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/aws/cloudformation.h"
#include "lib/aws/config.h"
#include "lib/aws/iam.h"
#include "lib/aws/lambda.h"
#include "lib/aws/logs.h"
#include "lib/aws/logs_reader.h"
#include "lib/aws/organizations.h"
#include "lib/aws/s3.h"
#include "lib/aws/ssm.h"
#include "lib/aws/ssoadmin.h"
#include "lib/aws/sts.h"

using nlohmann::json;
using namespace vx;
using namespace vx::aws;

namespace {

Context g_ctx = Context::Background().WithCancel();
std::atomic<bool> g_stop{false};

std::string S(const json& in, const char* k) { return in.contains(k) ? in[k].get<std::string>() : ""; }

json StackJson(const cloudformation::Stack& s) {
  json outs = json::array(), params = json::array();
  for (auto& o : s.Outputs) outs.push_back({{"OutputKey", o.OutputKey}, {"OutputValue", o.OutputValue}});
  for (auto& p : s.Parameters)
    params.push_back({{"ParameterKey", p.ParameterKey}, {"ParameterValue", p.ParameterValue}});
  return {{"StackId", s.StackId},         {"StackName", s.StackName}, {"StackStatus", s.StackStatus},
          {"ChangeSetId", s.ChangeSetId}, {"Outputs", outs},          {"Parameters", params}};
}

using Op = std::function<Result<json>(const Config&, const json&)>;

std::map<std::string, Op> Ops() {
  std::map<std::string, Op> ops;
  ops["credentials"] = [](const Config& c, const json&) -> Result<json> {
    auto cr = c.RetrieveCredentials(g_ctx);
    if (!cr) return Fail(cr.error());
    return json{{"AccessKeyId", cr->access_key_id},
                {"HasSessionToken", !cr->session_token.empty()},
                {"Source", cr->source},
                {"Region", c.region}};
  };
  // What the configuration resolved to, for the comparison with botocore:
  // region, profile, retry settings, each service's endpoint and signing
  // region, and the credentials' key id (no request is made).
  ops["resolve"] = [](const Config& c, const json&) -> Result<json> {
    json eps = json::object();
    const ServiceInfo* svcs[] = {&services::kCloudFormation, &services::kSTS,      &services::kIAM,
                                 &services::kOrganizations,  &services::kSSOAdmin, &services::kSSM,
                                 &services::kLogs,           &services::kLambda,   &services::kS3};
    for (const ServiceInfo* svc : svcs) {
      auto ep = c.ResolveEndpoint(*svc);
      eps[std::string(svc->config_key)] =
          ep ? json{{"url", ep->url}, {"signing", c.SigningRegion(*svc)}} : json{{"error", ep.error().Text()}};
    }
    json creds;
    if (auto cr = c.RetrieveCredentials(g_ctx)) creds = {{"AccessKeyId", cr->access_key_id}};
    else creds = {{"error", cr.error().Text()}, {"none", cr.error().Is(ErrNoCredentials)}};
    return json{{"region", c.region},
                {"profile", c.profile},
                {"max_attempts", c.max_attempts},
                {"retry_mode", c.retry_mode == RetryMode::kAdaptive ? "adaptive" : "standard"},
                {"endpoints", eps},
                {"credentials", creds}};
  };
  // Many calls at once on one configuration, as a task group makes them.
  ops["concurrent"] = [](const Config& c, const json& in) -> Result<json> {
    int n = in.value("threads", 8);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    std::mutex mu;
    std::string first_error;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) {
          Status st;
          if ((i + k) % 2 == 0) {
            auto r = sts::Client(c).GetCallerIdentity(g_ctx);
            if (!r) st = Fail(r.error());
          } else {
            auto r = ssoadmin::Client(c).ListInstances(g_ctx);
            if (!r) st = Fail(r.error());
          }
          if (st) ++ok;
          else {
            std::lock_guard lk(mu);
            if (first_error.empty()) first_error = st.error().Text();
          }
        }
      });
    for (auto& t : threads) t.join();
    if (!first_error.empty()) return Fail(first_error);
    return json{{"calls", ok.load()}};
  };
  ops["sts.GetCallerIdentity"] = [](const Config& c, const json&) -> Result<json> {
    auto r = sts::Client(c).GetCallerIdentity(g_ctx);
    if (!r) return Fail(r.error());
    return json{{"Account", r->Account}, {"Arn", r->Arn}, {"UserId", r->UserId}};
  };
  ops["cfn.DescribeStacks"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = cloudformation::Client(c).DescribeStacks(g_ctx, {S(in, "StackName")});
    if (!r) return Fail(r.error());
    json stacks = json::array();
    for (auto& s : r->Stacks) stacks.push_back(StackJson(s));
    return json{{"Stacks", stacks}};
  };
  ops["cfn.DescribeStackResources"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = cloudformation::Client(c).DescribeStackResources(g_ctx, {S(in, "StackName")});
    if (!r) return Fail(r.error());
    json res = json::array();
    for (auto& x : r->StackResources)
      res.push_back({{"LogicalResourceId", x.LogicalResourceId},
                     {"PhysicalResourceId", x.PhysicalResourceId},
                     {"ResourceType", x.ResourceType},
                     {"ResourceStatus", x.ResourceStatus},
                     {"ResourceStatusReason", x.ResourceStatusReason}});
    return json{{"StackResources", res}};
  };
  ops["cfn.CreateChangeSet"] = [](const Config& c, const json& in) -> Result<json> {
    cloudformation::CreateChangeSetInput x;
    x.StackName = S(in, "StackName");
    x.ChangeSetName = S(in, "ChangeSetName");
    x.ChangeSetType = S(in, "ChangeSetType");
    x.TemplateBody = S(in, "TemplateBody");
    x.TemplateURL = S(in, "TemplateURL");
    x.RoleARN = S(in, "RoleARN");
    const json params = in.value("Parameters", json::array());
    const json tags = in.value("Tags", json::object());
    const json caps = in.value("Capabilities", json::array());
    for (const auto& p : params) x.Parameters.push_back({p["ParameterKey"], p["ParameterValue"]});
    for (const auto& [k, v] : tags.items()) x.Tags.push_back({k, v});
    for (const auto& cap : caps) x.Capabilities.push_back(cap);
    if (in.contains("IncludeNestedStacks")) x.IncludeNestedStacks = in["IncludeNestedStacks"].get<bool>();
    auto r = cloudformation::Client(c).CreateChangeSet(g_ctx, x);
    if (!r) return Fail(r.error());
    return json{{"Id", r->Id}, {"StackId", r->StackId}};
  };
  ops["cfn.DescribeChangeSet"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = cloudformation::Client(c).DescribeChangeSet(g_ctx, {S(in, "ChangeSetName"), S(in, "StackName"), ""});
    if (!r) return Fail(r.error());
    json changes = json::array();
    for (auto& ch : r->Changes)
      changes.push_back({{"Action", ch.ResourceChange.Action},
                         {"LogicalResourceId", ch.ResourceChange.LogicalResourceId},
                         {"ResourceType", ch.ResourceChange.ResourceType},
                         {"ChangeSetId", ch.ResourceChange.ChangeSetId}});
    return json{{"Status", r->Status},
                {"StatusReason", r->StatusReason},
                {"StackName", r->StackName},
                {"ChangeSetId", r->ChangeSetId},
                {"Changes", changes}};
  };
  ops["cfn.ExecuteChangeSet"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = cloudformation::Client(c).ExecuteChangeSet(g_ctx, {S(in, "ChangeSetName"), S(in, "StackName")});
    if (!r) return Fail(r.error());
    return json::object();
  };
  ops["cfn.DeleteStack"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = cloudformation::Client(c).DeleteStack(g_ctx, {S(in, "StackName"), S(in, "RoleARN")});
    if (!r) return Fail(r.error());
    return json{{"RequestId", r->RequestId}};
  };
  ops["iam.GetRole"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = iam::Client(c).GetRole(g_ctx, {S(in, "RoleName")});
    if (!r) return Fail(r.error());
    return json{{"RoleName", r->Role.RoleName},
                {"Arn", r->Role.Arn},
                {"AssumeRolePolicyDocument", r->Role.AssumeRolePolicyDocument}};
  };
  ops["org.DescribeOrganization"] = [](const Config& c, const json&) -> Result<json> {
    auto r = organizations::Client(c).DescribeOrganization(g_ctx);
    if (!r) return Fail(r.error());
    return json{{"Id", r->Organization.Id}, {"MasterAccountId", r->Organization.MasterAccountId}};
  };
  ops["org.DescribeAccount"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = organizations::Client(c).DescribeAccount(g_ctx, {S(in, "AccountId")});
    if (!r) return Fail(r.error());
    return json{{"Id", r->Account.Id}, {"Name", r->Account.Name}, {"Email", r->Account.Email}};
  };
  ops["ssoadmin.ListInstances"] = [](const Config& c, const json&) -> Result<json> {
    auto r = ssoadmin::Client(c).ListInstances(g_ctx);
    if (!r) return Fail(r.error());
    json list = json::array();
    for (auto& i : r->Instances)
      list.push_back({{"InstanceArn", i.InstanceArn}, {"IdentityStoreId", i.IdentityStoreId}});
    return json{{"Instances", list}};
  };
  ops["ssm.PutParameter"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = ssm::Client(c).PutParameter(
        g_ctx, {S(in, "Name"), S(in, "Value"), S(in, "Type"), in.value("Overwrite", false), "", ""});
    if (!r) return Fail(r.error());
    return json{{"Version", r->Version}};
  };
  ops["logs.FilterLogEvents"] = [](const Config& c, const json& in) -> Result<json> {
    logs::FilterLogEventsInput x;
    x.logGroupName = S(in, "logGroupName");
    x.startTime = in.value("startTime", int64_t(0));
    x.endTime = in.value("endTime", int64_t(0));
    x.filterPattern = S(in, "filterPattern");
    auto r = logs::Client(c).FilterLogEvents(g_ctx, x);
    if (!r) return Fail(r.error());
    json ev = json::array();
    for (auto& e : r->events)
      ev.push_back({{"eventId", e.eventId},
                    {"timestamp", e.timestamp},
                    {"message", e.message},
                    {"logStreamName", e.logStreamName}});
    return json{{"events", ev}, {"nextToken", r->nextToken}};
  };
  ops["s3.HeadObject"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = s3::Client(c).HeadObject(g_ctx, {S(in, "Bucket"), S(in, "Key")});
    if (!r) {
      if (s3::IsNotFound(r.error())) return json{{"NotFound", true}};
      return Fail(r.error());
    }
    return json{{"ContentLength", r->ContentLength}, {"ETag", r->ETag}};
  };
  ops["s3.PutObject"] = [](const Config& c, const json& in) -> Result<json> {
    s3::PutObjectInput x{S(in, "Bucket"), S(in, "Key"), S(in, "Body"), S(in, "FilePath"), S(in, "ContentType")};
    auto r = s3::Client(c).PutObject(g_ctx, x);
    if (!r) return Fail(r.error());
    return json{{"ETag", r->ETag}};
  };
  ops["s3.GetObjectToFile"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = s3::Client(c).GetObjectToFile(g_ctx, {S(in, "Bucket"), S(in, "Key")}, S(in, "Path"));
    if (!r) return Fail(r.error());
    return json{{"ContentLength", r->ContentLength}, {"ETag", r->ETag}};
  };
  ops["s3.GetObject"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = s3::Client(c).GetObject(g_ctx, {S(in, "Bucket"), S(in, "Key")});
    if (!r) return Fail(r.error());
    return json{{"Body", r->Body}};
  };
  ops["s3.PresignGetObject"] = [](const Config& c, const json& in) -> Result<json> {
    auto r = s3::Client(c).PresignGetObject(
        g_ctx, {S(in, "Bucket"), S(in, "Key"), std::chrono::seconds(in.value("Expires", 3600))});
    if (!r) return Fail(r.error());
    return json{{"URL", *r}};
  };
  ops["lambda.Invoke"] = [](const Config& c, const json& in) -> Result<json> {
    lambda::InvokeInput x;
    x.FunctionName = S(in, "FunctionName");
    if (in.contains("InvocationType")) x.InvocationType = S(in, "InvocationType");
    x.LogType = S(in, "LogType");
    x.Payload = S(in, "Payload");
    auto r = lambda::Client(c).Invoke(g_ctx, x);
    if (!r) return Fail(r.error());
    return json{{"StatusCode", r->StatusCode},
                {"FunctionError", r->FunctionError},
                {"LogResult", r->LogResult},
                {"Payload", r->Payload}};
  };
  return ops;
}

// The real clock; says "watching" once the watch has read the time it follows
// from, so that no event the test writes after that line is older than it.
class AnnouncingClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    auto now = SystemClock().Now();
    std::call_once(announced_, [] { std::cout << "watching" << std::endl; });
    return now;
  }
  Status Sleep(const Context& ctx, Duration d) override { return SystemClock().Sleep(ctx, d); }

 private:
  mutable std::once_flag announced_;
};

// The logs reader writes to stdout directly: "logs.get" and "logs.watch".
int RunLogs(const Config& c, const std::string& op, const json& in) {
  logs::ReaderOptions o;
  o.LogGroupName = S(in, "logGroupName");
  o.PollInterval = std::chrono::milliseconds(in.value("pollMillis", 200));
  AnnouncingClock announcing;
  Config watch_config = c;
  watch_config.clock = &announcing;
  logs::Reader reader(op == "logs.get" ? c : watch_config, o, std::cout);
  Status st;
  if (op == "logs.get") {
    auto now = std::chrono::system_clock::now();
    auto start = logs::ParseTime(in.value("start", "-5m"), now);
    auto end = logs::ParseTime(in.value("end", "now"), now);
    if (!start || !end) {
      std::cerr << (start ? end.error() : start.error()).Text() << "\n";
      return 2;
    }
    st = reader.Get(g_ctx, *start, *end);
  } else {
    st = reader.Watch(g_ctx);
  }
  if (!st) {
    std::cerr << st.error().Text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: aws_probe <operation> [json]\n";
    return 2;
  }
  std::signal(SIGTERM, [](int) { g_stop = true; });
  std::signal(SIGINT, [](int) { g_stop = true; });
  std::thread([] {
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_ctx.Cancel();
  }).detach();
  std::string op = argv[1];
  json in = argc > 2 ? json::parse(argv[2]) : json::object();
  auto cfg = LoadDefaultConfig(g_ctx);
  if (!cfg) {
    std::cout << json{{"error", cfg.error().Text()}}.dump() << "\n";
    return 0;
  }
  if (op == "logs.get" || op == "logs.watch") return RunLogs(*cfg, op, in);
  auto ops = Ops();
  auto it = ops.find(op);
  if (it == ops.end()) {
    std::cerr << "unknown operation " << op << "\n";
    return 2;
  }
  auto r = it->second(*cfg, in);
  if (!r) {
    std::cout << json{{"error", r.error().Text()},
                      {"code", r.error().FindCode()},
                      {"status", r.error().FindStatus()},
                      {"noCredentials", r.error().Is(ErrNoCredentials)}}
                     .dump()
              << "\n";
    return 0;
  }
  std::cout << json{{"ok", *r}}.dump() << "\n";
  return 0;
}

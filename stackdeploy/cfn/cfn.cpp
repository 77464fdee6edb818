#include "stackdeploy/cfn/cfn.h"

#include <chrono>

#include "lib/aws/client.h"

namespace vx::stackdeploy::cfn {

namespace {

class AwsAPI : public API {
 public:
  explicit AwsAPI(const aws::Config& cfg) : c_(cfg) {}
  Result<cf::DescribeStacksOutput> DescribeStacks(const Context& ctx, const cf::DescribeStacksInput& in) override {
    return c_.DescribeStacks(ctx, in);
  }
  Result<cf::DescribeStackResourcesOutput> DescribeStackResources(const Context& ctx,
                                                                  const cf::DescribeStackResourcesInput& in) override {
    return c_.DescribeStackResources(ctx, in);
  }
  Result<cf::CreateChangeSetOutput> CreateChangeSet(const Context& ctx, const cf::CreateChangeSetInput& in) override {
    return c_.CreateChangeSet(ctx, in);
  }
  Result<cf::DescribeChangeSetOutput> DescribeChangeSet(const Context& ctx,
                                                        const cf::DescribeChangeSetInput& in) override {
    return c_.DescribeChangeSet(ctx, in);
  }
  Result<cf::ExecuteChangeSetOutput> ExecuteChangeSet(const Context& ctx,
                                                      const cf::ExecuteChangeSetInput& in) override {
    return c_.ExecuteChangeSet(ctx, in);
  }
  Result<cf::DeleteStackOutput> DeleteStack(const Context& ctx, const cf::DeleteStackInput& in) override {
    return c_.DeleteStack(ctx, in);
  }

 private:
  cf::Client c_;
};

std::vector<cf::Tag> makeTags(const std::map<std::string, std::string>& tags) {
  std::vector<cf::Tag> out;
  for (const auto& [k, v] : tags) out.push_back({k, v});
  return out;
}

}  // namespace

std::shared_ptr<API> NewAPI(const aws::Config& cfg) { return std::make_shared<AwsAPI>(cfg); }

Result<cf::Stack> Cfn::GetStack(const Context& ctx, const std::string& name_or_id) const {
  auto out = api_->DescribeStacks(ctx, {.StackName = name_or_id});
  if (!out) {
    if (aws::IsErrorCode(out.error(), "ValidationError")) return Fail(ErrStackNotExist);
    return Fail(out.error());
  }
  if (out->Stacks.empty()) return Fail(ErrStackNotExist);
  return out->Stacks.front();
}

Result<std::vector<cf::StackResource>> Cfn::GetStackResources(const Context& ctx, const std::string& stack) const {
  auto out = api_->DescribeStackResources(ctx, {.StackName = stack});
  if (!out) return Fail(out.error());
  return std::move(out->StackResources);
}

Result<cf::DescribeChangeSetOutput> Cfn::GetChangeSet(const Context& ctx, const std::string& stack,
                                                      const std::string& change_set) const {
  return api_->DescribeChangeSet(ctx, {.ChangeSetName = change_set, .StackName = stack});
}

CreatedChangeSet Cfn::CreateChangeSet(const Context& ctx, const std::string& tmpl,
                                      const std::vector<cf::Parameter>& params,
                                      const std::map<std::string, std::string>& tags, const std::string& stack,
                                      const std::string& role_arn) const {
  auto existing = GetStack(ctx, stack);
  if (!existing && !existing.error().Is(ErrStackNotExist)) return {"", Fail(existing.error())};

  cf::CreateChangeSetInput in;
  if (IsTemplateURL(tmpl)) in.TemplateURL = SerializeTemplateURL(tmpl);
  else in.TemplateBody = tmpl;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock().Now().time_since_epoch()).count();
  std::string name = stack + "-" + std::to_string(secs);
  in.ChangeSetType = existing && !existing->StackId.empty() ? "UPDATE" : "CREATE";
  in.ChangeSetName = name;
  in.StackName = stack;
  in.Tags = makeTags(tags);
  in.IncludeNestedStacks = true;
  in.Parameters = params;
  in.Capabilities = {"CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"};
  in.RoleARN = role_arn;
  if (auto created = api_->CreateChangeSet(ctx, in); !created) return {name, Fail(created.error())};

  for (;;) {
    auto cs = api_->DescribeChangeSet(ctx, {.ChangeSetName = name, .StackName = stack});
    if (!cs) return {name, Fail(cs.error())};
    if (cs->Status == "FAILED") return {name, Fail(Error(cs->StatusReason))};
    if (cs->Status.ends_with("_COMPLETE")) return {name, Ok()};
    if (auto st = clock().Sleep(ctx, poll_interval()); !st) return {name, st};
  }
}

Status Cfn::ExecuteChangeSet(const Context& ctx, const std::string& stack, const std::string& change_set) const {
  auto out = api_->ExecuteChangeSet(ctx, {.ChangeSetName = change_set, .StackName = stack});
  if (!out) return Fail(out.error());
  return Ok();
}

Result<cf::DeleteStackOutput> Cfn::DeleteStack(const std::string& stack, const std::string& role_arn) const {
  return api_->DeleteStack(Context::Background(), {.StackName = stack, .RoleARN = role_arn});
}

}  // namespace vx::stackdeploy::cfn

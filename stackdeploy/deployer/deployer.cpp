#include "stackdeploy/deployer/deployer.h"

#include <fmt/format.h>

#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"
#include "stackdeploy/console/console.h"

namespace vx::stackdeploy::deployer {

DeployOption WithConfirm(bool confirm) {
  return [confirm](DeployOpts& o) { o.Confirm = confirm; };
}

Deployer::Deployer(std::shared_ptr<cfn::API> api, Options opts)
    : cfnClient(api), cfn_(api, opts.cfn), uiClient(cfn::Cfn(api, opts.cfn)), confirm_(std::move(opts.confirm)) {
  if (!confirm_) confirm_ = [](const std::string& q) { return prompt::Confirm(q, true); };
}

bool IsFailedStatus(std::string_view s) {
  return s.find("ROLLBACK") != std::string_view::npos || s.ends_with("_FAILED");
}

Status RequireDeployed(const DeployResult& res, const std::string& stack_name) {
  if (!IsFailedStatus(res.FinalStatus)) return Ok();
  return Fail(fmt::format("the CloudFormation stack {} was not deployed: it ended in {}", stack_name, res.FinalStatus));
}

Deployer Deployer::NewFromConfig(const aws::Config& cfg) { return Deployer(cfn::NewAPI(cfg)); }

void Deployer::Report(const ui::Settled& s) const {
  pesk::Infof("Final stack status: %s", ui::ColouriseStatus(s.Status));
  if (s.Messages.empty()) return;
  std::string out = console::Yellow("Messages:") + "\n";
  for (const auto& m : s.Messages) out += "  - " + m + "\n";
  console::Write(out);
}

Result<DeployResult> Deployer::Deploy(const Context& ctx, const DeployOpts& opts) const {
  cfn::CreatedChangeSet cs;
  {
    prompt::Spinner spin("creating CloudFormation change set");
    spin.Start();
    cs = cfn_.CreateChangeSet(ctx, opts.Template, opts.Params, opts.Tags, opts.StackName, opts.RoleARN);
  }
  if (!cs.Err) {
    if (cs.Err.error().Text() == cfn::kNoChangesReason) {
      pesk::Infof("Skipped deployment (there are no changes in the changeset)");
      return DeployResult{std::string(kDeploySkipped)};
    }
    return Fail(cs.Err.error().Wrap("creating changeset"));
  }

  if (!opts.Confirm) {
    auto listing = uiClient.FormatChangeSet(ctx, opts.StackName, cs.Name);
    if (!listing) return Fail(listing.error());
    pesk::Infof("The following CloudFormation changes will be made:");
    console::Write(*listing + "\n");
    auto yes = confirm_("Do you wish to continue?");
    if (!yes) return Fail(yes.error());
    if (!*yes) return Fail(ErrUserCancelled);
  }

  if (auto st = cfn_.ExecuteChangeSet(ctx, opts.StackName, cs.Name); !st) return Fail(st.error());
  auto settled = uiClient.WaitForStackToSettle(ctx, opts.StackName);
  if (!settled) return Fail(settled.error());
  Report(*settled);
  return DeployResult{settled->Status};
}

Result<DeleteResult> Deployer::Delete(const Context& ctx, const std::string& stack, const std::string& role_arn) const {
  // Followed by its ID when it has one: a deletion that completes before
  // the first status lookup no longer answers to the name.
  std::string follow = stack;
  if (auto known = cfn_.GetStack(ctx, stack); known && !known->StackId.empty()) follow = known->StackId;
  auto out = cfn_.DeleteStack(stack, role_arn);
  if (!out) return Fail(out.error());
  auto settled = uiClient.WaitForStackToSettle(ctx, follow);
  if (!settled) return Fail(settled.error());
  Report(*settled);
  return DeleteResult{settled->Status, *out};
}

}  // namespace vx::stackdeploy::deployer

// The stack deployer: every deployment goes through a change set, shows its
// planned changes (unless confirmed in advance), and is followed live until
// the stack settles. A rollback is not an error: callers inspect
// FinalStatus. "DEPLOY_SKIPPED" means nothing changed and nothing ran.
//
//   auto d = deployer::Deployer::NewFromConfig(awsCfg);
//   auto res = d.Deploy(ctx, {.Template = body, .StackName = "my-stack", .Confirm = true});
//   if (!res) return Fail(res.error());
//   if (res->FinalStatus != "CREATE_COMPLETE") ...
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/aws/cloudformation.h"
#include "lib/aws/config.h"
#include "stackdeploy/cfn/cfn.h"
#include "stackdeploy/ui/ui.h"

namespace vx::stackdeploy::deployer {

namespace cf = vx::aws::cloudformation;

inline constexpr std::string_view kDeploySkipped = "DEPLOY_SKIPPED";
inline const Sentinel ErrUserCancelled{"user cancelled deployment"};

struct DeployOpts {
  // A template body, or a URL of a template file (sent as TemplateURL).
  std::string Template{};
  std::vector<cf::Parameter> Params{};
  std::map<std::string, std::string> Tags{};
  std::string StackName{};
  std::string RoleARN{};  // empty: no service role
  // True skips the change-set listing and the confirmation question.
  bool Confirm = false;
};

using DeployOption = std::function<void(DeployOpts&)>;
DeployOption WithConfirm(bool confirm);

struct DeployResult {
  std::string FinalStatus{};
};

// A settled status that leaves the stack other than asked: a rollback
// (ROLLBACK_COMPLETE, UPDATE_ROLLBACK_COMPLETE, ...) or a failure (..._FAILED).
bool IsFailedStatus(std::string_view final_status);
// For commands whose deployment must have worked: Ok unless the status is a
// failed one, else "the CloudFormation stack <name> was not deployed: it
// ended in <status>".
Status RequireDeployed(const DeployResult& res, const std::string& stack_name);

struct DeleteResult {
  std::string FinalStatus{};
  cf::DeleteStackOutput DeleteStackOutput{};
};

// What the deployer asks the user; the default is the terminal's yes/no
// prompt with default yes.
using ConfirmFunc = std::function<Result<bool>(const std::string& question)>;

struct Options {
  cfn::Options cfn{};  // clock and poll interval
  ConfirmFunc confirm{};
};

class Deployer {
 public:
  Deployer(std::shared_ptr<cfn::API> api, Options opts = {});
  static Deployer NewFromConfig(const aws::Config& cfg);

  Result<DeployResult> Deploy(const Context& ctx, const DeployOpts& opts) const;
  Result<DeleteResult> Delete(const Context& ctx, const std::string& stack, const std::string& role_arn) const;

 private:
  void Report(const ui::Settled& s) const;
  std::shared_ptr<cfn::API> cfnClient;
  cfn::Cfn cfn_;
  ui::UI uiClient;
  ConfirmFunc confirm_;
};

}  // namespace vx::stackdeploy::deployer

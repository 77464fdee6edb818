// The trust-policy stack: one IAM role in the customer's account that
// trusts Velmora Cloud's AWS principal (with the organization's ID as
// external ID) and may read the organization and manage account
// assignments. Deployed and deleted through the stack deployer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/aws/config.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "stackdeploy/cfn/cfn.h"

namespace vx::cmd::awsidc {

inline constexpr std::string_view kTrustPolicyStackName = "velmora-cloud-awsidc-trustpolicy-stack";
inline const Sentinel ErrStackNotYetDeployed{
    "Velmora Cloud Trust Policy IAM Role stack has not yet been deployed in this account and region"};

// The template compiled into the program (trust_policy_cloudformation.yaml).
std::string_view TrustPolicyTemplateResource();

// Renders "{{ .Key }}" placeholders from data; a key missing from data is
// an error. Values are escaped for the double-quoted YAML strings the
// placeholders stand in.
Result<std::string> RenderTemplate(std::string_view name, std::string_view tmpl,
                                   const std::map<std::string, std::string>& data);
// The text as the inside of a double-quoted YAML string.
std::string EscapeYAMLDoubleQuoted(std::string_view s);

struct CloudformationOpts {
  std::string StackNameSuffix{};
};
using CloudformationOption = std::function<void(CloudformationOpts&)>;
CloudformationOption WithStackNameSuffix(std::string suffix);

struct TrustPolicyCloudformation {
  std::string StackName{};
  std::string VelmoraCloudPrincipal{};
  std::string ExternalID{};
  std::shared_ptr<stackdeploy::cfn::API> CfnClient{};
  aws::Config AwsCfg{};
  // Waits between role-ARN lookups (tests replace it).
  Clock* clock = &SystemClock();

  Result<std::string> getTemplate() const;
  Status DeployStack(const Context& ctx) const;
  Result<std::string> GetRoleARN(const Context& ctx) const;
  Status DeleteStack(const Context& ctx) const;
};

TrustPolicyCloudformation NewTrustPolicyCloudformation(std::string principal, std::string external_id,
                                                       const std::vector<CloudformationOption>& opts,
                                                       const aws::Config& cfg);

}  // namespace vx::cmd::awsidc

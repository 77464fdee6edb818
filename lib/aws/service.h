// What the clients need to know about each AWS service they talk to.
#pragma once

#include <string_view>

namespace vx::aws {

struct ServiceInfo {
  std::string_view name;           // for messages: "CloudFormation"
  std::string_view env_suffix;     // AWS_ENDPOINT_URL_<env_suffix>
  std::string_view config_key;     // key in a [services NAME] section
  std::string_view host_prefix;    // "cloudformation" in cloudformation.us-east-1.amazonaws.com
  std::string_view signing_name;   // SigV4 service name
  std::string_view global_region;  // signing region of a global endpoint, or empty
};

namespace services {
inline constexpr ServiceInfo kCloudFormation{"CloudFormation", "CLOUDFORMATION", "cloudformation",
                                             "cloudformation", "cloudformation", ""};
inline constexpr ServiceInfo kSTS{"STS", "STS", "sts", "sts", "sts", ""};
inline constexpr ServiceInfo kIAM{"IAM", "IAM", "iam", "iam", "iam", "us-east-1"};
inline constexpr ServiceInfo kOrganizations{"Organizations", "ORGANIZATIONS", "organizations",
                                            "organizations", "organizations", "us-east-1"};
inline constexpr ServiceInfo kSSOAdmin{"SSO Admin", "SSO_ADMIN", "sso_admin", "sso", "sso", ""};
inline constexpr ServiceInfo kSSO{"SSO", "SSO", "sso", "portal.sso", "awsssoportal", ""};
inline constexpr ServiceInfo kSSOOIDC{"SSO OIDC", "SSO_OIDC", "sso_oidc", "oidc", "sso-oauth", ""};
inline constexpr ServiceInfo kSSM{"SSM", "SSM", "ssm", "ssm", "ssm", ""};
inline constexpr ServiceInfo kLogs{"CloudWatch Logs", "CLOUDWATCH_LOGS", "cloudwatch_logs", "logs", "logs", ""};
inline constexpr ServiceInfo kLambda{"Lambda", "LAMBDA", "lambda", "lambda", "lambda", ""};
inline constexpr ServiceInfo kS3{"S3", "S3", "s3", "s3", "s3", ""};
}  // namespace services

}  // namespace vx::aws

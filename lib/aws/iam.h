// AWS IAM: role lookup (a free name answers "NoSuchEntity").
#pragma once

#include <string>

#include "lib/aws/client.h"

namespace vx::aws::iam {

struct Role {
  std::string RoleName{};
  std::string RoleId{};
  std::string Arn{};
  std::string Path{};
  std::string CreateDate{};
  std::string Description{};
  std::string AssumeRolePolicyDocument{};  // decoded JSON text
};

struct GetRoleInput {
  std::string RoleName{};
};
struct GetRoleOutput {
  iam::Role Role{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kIAM) {}
  Result<GetRoleOutput> GetRole(const Context& ctx, const GetRoleInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::iam

// AWS IAM Identity Center administration (SSO Admin): the instances.
#pragma once

#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace vx::aws::ssoadmin {

struct InstanceMetadata {
  std::string InstanceArn{};
  std::string IdentityStoreId{};
  std::string OwnerAccountId{};
  std::string Name{};
  std::string Status{};
};

struct ListInstancesInput {
  int MaxResults = 0;  // 0: the service default
  std::string NextToken{};
};
struct ListInstancesOutput {
  std::vector<InstanceMetadata> Instances{};
  std::string NextToken{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kSSOAdmin) {}
  // One page.
  Result<ListInstancesOutput> ListInstances(const Context& ctx, const ListInstancesInput& in = {}) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::ssoadmin

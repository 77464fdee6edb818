// AWS Organizations: the organization and its accounts.
#pragma once

#include <string>

#include "lib/aws/client.h"

namespace vx::aws::organizations {

struct Organization {
  std::string Id{};
  std::string Arn{};
  std::string FeatureSet{};
  std::string MasterAccountArn{};
  std::string MasterAccountId{};  // the management account
  std::string MasterAccountEmail{};
};

struct Account {
  std::string Id{};
  std::string Arn{};
  std::string Email{};
  std::string Name{};
  std::string Status{};
  std::string JoinedMethod{};
  double JoinedTimestamp = 0;  // seconds since the epoch
};

struct DescribeOrganizationInput {};
struct DescribeOrganizationOutput {
  organizations::Organization Organization{};
};

struct DescribeAccountInput {
  std::string AccountId{};
};
struct DescribeAccountOutput {
  organizations::Account Account{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kOrganizations) {}
  Result<DescribeOrganizationOutput> DescribeOrganization(const Context& ctx,
                                                          const DescribeOrganizationInput& in = {}) const;
  Result<DescribeAccountOutput> DescribeAccount(const Context& ctx, const DescribeAccountInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::organizations

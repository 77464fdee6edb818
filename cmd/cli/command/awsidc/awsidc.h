// Helpers of the aws-idc commands shared with their tests.
#pragma once

#include <string>

#include "lib/aws/config.h"
#include "lib/aws/organizations.h"
#include "lib/base/context.h"

namespace vx::cmd::awsidc {

inline const Sentinel ErrCancelledByUser{"cancelled by user"};

// The organization's management account: DescribeOrganization, then
// DescribeAccount of its management account ID.
Result<aws::organizations::Account> GetAWSOrgManagementAccount(const Context& ctx, const aws::Config& cfg);

// A yes/no question with default yes; no gives ErrCancelledByUser.
Status ConfirmWithMessage(const std::string& message);

}  // namespace vx::cmd::awsidc

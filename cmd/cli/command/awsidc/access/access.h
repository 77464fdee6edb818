// `vx aws-idc access`: request access to an account and permission set of a
// registered AWS organization and wait until it is active.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "pkg/types/types.h"

namespace vx::cmd::awsidc::access {

inline const Sentinel ErrStillProvisioning{"still provisioning"};

// Accounts of a unit and its descendants, depth first: a unit's own
// accounts before those of its child units.
std::vector<types::AWSIDCOrgGraphRequestAccount> processOU(
    const std::vector<types::AWSIDCOrgGraphRequestAccount>& accounts, const std::string& arn,
    const std::vector<types::AWSIDCOrgGraphRequestOrganizationalUnit>& children, const std::string& id,
    const std::string& name);

// Labels "name<padding> (id)" aligned on the longest name (in bytes), the
// map from label to account and the labels in account order.
std::pair<std::map<std::string, types::AWSIDCOrgGraphRequestAccount>, std::vector<std::string>> formatAccounts(
    const std::vector<types::AWSIDCOrgGraphRequestAccount>& accounts);

// The sign-in command line for an account and role.
std::string SignInCommand(const types::AWSIDCOrgGraphRequestOrganization& org, const std::string& account_id,
                          const std::string& role);

// Duration text with unit letters, leading zero units left out (1h0m0s,
// 59m12.5s, negative once run out).
std::string FormatDuration(std::chrono::nanoseconds d);

// Polls until the status is other than "provisioning": at once, then after
// Fibonacci waits from 1 s, the last wait ending 60 s after polling began.
// Returns the last status seen; ErrStillProvisioning after 60 s.
Result<std::string> PollUntilSettled(const Context& ctx, Clock& clock,
                                     const std::function<Result<std::string>(const Context&)>& status);

}  // namespace vx::cmd::awsidc::access

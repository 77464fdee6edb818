// Interactive choices of a registered handler or target group.
#pragma once

#include "oss/pkg/client/client.h"

namespace vx::oss::prompt {

// Lists the handlers and asks "Select a handler" with their IDs in order.
Result<client::TGHandler> Handler(const Context& ctx, const client::Client& c);
// Lists the target groups and asks "Select a target group".
Result<client::TargetGroup> TargetGroup(const Context& ctx, const client::Client& c);

}  // namespace vx::oss::prompt

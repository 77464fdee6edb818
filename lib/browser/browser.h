// Opens an address in the user's browser: $BROWSER when set (a command and
// its arguments, split at blanks; the address is added as the last
// argument, no shell involved), else xdg-open.
//
// The opener's exit is waited for (xdg-open returns once the browser is
// launched): a non-zero status is the error, with the first line the
// opener wrote as part of the cause. Its output otherwise stays out of the
// user's terminal. An opener still running after `patience`, or when ctx
// ends, counts as a launched browser and is left running.
#pragma once

#include <chrono>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::browser {

Status OpenBrowser(const std::string& url, const Context& ctx = Context::Background(),
                   std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace vx::browser

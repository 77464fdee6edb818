// Opens an address in the user's browser: $BROWSER when set (a command and
// its arguments, split at blanks; the address is added as the last
// argument, no shell involved), else xdg-open. The browser is left running.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace vx::browser {

Status OpenBrowser(const std::string& url);

}  // namespace vx::browser

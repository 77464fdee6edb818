// The steps `vx login` and `vx oss login` share around their local callback
// server: sending the user to the sign-in address and the listen error.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::cmd::login {

inline constexpr int kCallbackPort = 18900;

// Opens the browser at url ("Opening your web browser to: ..."; a failed
// opener is logged as "error opening browser: ..." and the user opens the
// address by hand). With no_browser, prints the address and how to forward
// the callback port over SSH instead, and starts nothing.
void PresentSignIn(const std::string& url, bool no_browser, const Context& ctx);

// The callback server's listen error; a taken port gets a hint that names
// it and says another sign-in may be running.
Error ListenError(const Error& e);

}  // namespace vx::cmd::login

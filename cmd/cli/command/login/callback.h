// The local callback server's routes: /login sends the browser to the
// provider with a fresh state (once per run; later requests get an error
// page); /auth/callback checks the state, exchanges
// the code, verifies the ID token and hands the result to the waiting task.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib/base/sync.h"
#include "lib/http/server.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/provider.h"

namespace vx::cmd::login {

// What the callback hands over: the token, or why the sign-in failed.
using CallbackResult = Result<oauth2::Token>;

class CallbackRoutes {
 public:
  CallbackRoutes(std::shared_ptr<oidc::RelyingParty> rp, Context ctx, Handover<CallbackResult>& handover)
      : rp_(std::move(rp)), ctx_(std::move(ctx)), handover_(handover) {}

  void Handle(const http::ServerRequest& r, http::ServerResponse& w);

 private:
  void Login(http::ServerResponse& w);
  void Callback(const http::ServerRequest& r, http::ServerResponse& w);
  // Takes a state issued by /login; false (with the reason) otherwise.
  bool TakeState(const std::string& state, std::string* reason);

  std::shared_ptr<oidc::RelyingParty> rp_;
  Context ctx_;
  Handover<CallbackResult>& handover_;
  std::mutex mu_;
  std::set<std::string> states_;
  // /login hands out one state per run: whoever asks next (another local
  // user, say) must not get a way to finish this login with their account.
  bool login_served_ = false;
};

inline constexpr const char* kSignInInProgress =
    "A sign-in is already in progress: this address works once per vx login. If that was not you, stop the waiting "
    "vx login (Ctrl-C) and run it again.";

// A random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace vx::cmd::login

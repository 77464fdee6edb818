// The browser sign-in to a self-hosted deployment: a local server on
// loopback port 18900 with the routes /auth/cognito/login (sets the state
// cookie and redirects to the authorization server) and
// /auth/cognito/callback (checks the state, exchanges the code, keeps the ID
// token as access token) that hands exactly one result to the waiting login.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/sync.h"
#include "lib/http/client.h"
#include "lib/http/server.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/oauth2.h"

namespace vx::oss::authflow {

inline constexpr const char* kLoginURL = "http://localhost:18900/auth/cognito/login";
inline constexpr const char* kListenAddress = "localhost:18900";
inline constexpr const char* kSignInInProgress =
    "A sign-in is already in progress: this address works once per vx oss login. If that was not you, stop the "
    "waiting vx oss login (Ctrl-C) and run it again.";

// The token (or why the sign-in failed) and the dashboard signed in to.
struct LoginResult {
  vx::Result<oauth2::Token> token;
  std::string dashboard_url;
};

// Writes a line as Go's standard logger does: "2006/01/02 15:04:05 text".
void PlainLog(const std::string& text);

// A state value: 16 random bytes in URL-safe base64 with padding.
std::string NewState();

class Routes {
 public:
  Routes(oidc::Config oauth, std::string dashboard_url, Context ctx, Handover<LoginResult>& slot,
         std::shared_ptr<http::Doer> http = http::DefaultClient(), const Clock& clock = SystemClock())
      : oauth_(std::move(oauth)),
        dashboard_(std::move(dashboard_url)),
        ctx_(std::move(ctx)),
        slot_(slot),
        http_(std::move(http)),
        clock_(clock) {}

  void Handle(const http::ServerRequest& r, http::ServerResponse& w);

 private:
  void Login(http::ServerResponse& w);
  void Callback(const http::ServerRequest& r, http::ServerResponse& w);

  // The login page is served once per run: whoever asks next (another
  // local user, say) must not get a way to finish this login.
  std::atomic<bool> login_served_{false};
  oidc::Config oauth_;
  std::string dashboard_;
  Context ctx_;
  Handover<LoginResult>& slot_;
  std::shared_ptr<http::Doer> http_;
  const Clock& clock_;
};

// The value of one cookie of a Cookie header ("" when absent).
std::string CookieValue(const std::string& header, const std::string& name);

}  // namespace vx::oss::authflow

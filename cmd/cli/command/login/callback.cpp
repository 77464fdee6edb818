#include "cmd/cli/command/login/callback.h"

#include <fmt/format.h>

#include "cmd/cli/command/login/login.h"
#include "lib/base/secure_random.h"
#include "pesk/pesklog/log.h"

namespace vx::cmd::login {

std::string NewUUID() {
  unsigned char b[16];
  FillSecureRandom(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

void CallbackRoutes::Handle(const http::ServerRequest& r, http::ServerResponse& w) {
  if (r.path == "/login") return Login(w);
  if (r.path == "/auth/callback") return Callback(r, w);
  w.Text(404, "404 page not found\n");
}

void CallbackRoutes::Login(http::ServerResponse& w) {
  std::string state = NewUUID();
  {
    std::lock_guard lk(mu_);
    if (login_served_) {
      w.Text(409, kSignInInProgress);
      return;
    }
    login_served_ = true;
    states_.insert(state);
  }
  http::Values extra;
  extra.Add("prompt", kPromptGreeting);
  w.Redirect(rp_->AuthURL(state, extra), 302);
}

bool CallbackRoutes::TakeState(const std::string& state, std::string* reason) {
  if (state.empty()) {
    *reason = "state parameter missing";
    return false;
  }
  std::lock_guard lk(mu_);
  if (!states_.erase(state)) {
    *reason = "state was not issued by this login";
    return false;
  }
  return true;
}

void CallbackRoutes::Callback(const http::ServerRequest& r, http::ServerResponse& w) {
  std::string reason;
  if (!TakeState(r.query.Get("state"), &reason)) {
    w.Text(401, "failed to get state: " + reason);
    return;
  }
  auto hand = [&](CallbackResult res) {
    if (!handover_.Send(ctx_, std::move(res))) {
      w.Text(409, "this login has already ended; run vx login again");
      return false;
    }
    return true;
  };
  if (r.query.Has("error")) {
    std::string code = r.query.Get("error"), desc = r.query.Get("error_description");
    std::string text = desc.empty() ? code : code + ": " + desc;
    if (hand(Fail("the identity provider refused the login: " + text))) w.Text(400, text);
    return;
  }
  auto tokens = rp_->CodeExchange(ctx_, r.query.Get("code"));
  if (!tokens) {
    std::string text = "failed to exchange token: " + tokens.error().Text();
    if (hand(Fail(text))) w.Text(401, text);
    return;
  }
  if (hand(std::move(tokens->token))) w.Text(200, "success! You can now close this window");
}

}  // namespace vx::cmd::login

#include "oss/pkg/authflow/authflow.h"

#include <gtest/gtest.h>

namespace vx::oss::authflow {
namespace {

TEST(State, TwentyFourURLSafeCharactersWithPadding) {
  std::string a = NewState(), b = NewState();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.substr(22), "==");
  EXPECT_EQ(a.find_first_of("+/"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Cookies, ValueByName) {
  EXPECT_EQ(CookieValue("a=1; oauthstate=abc==; b=2", "oauthstate"), "abc==");
  EXPECT_EQ(CookieValue("oauthstatex=1", "oauthstate"), "");
  EXPECT_EQ(CookieValue("", "oauthstate"), "");
}

TEST(Routes, LoginSetsStateCookieAndRedirects) {
  Handover<LoginResult> slot;
  oidc::Config cfg;
  cfg.client_id = "cli";
  cfg.endpoint.auth_url = "https://auth.example/oauth2/authorize";
  cfg.redirect_url = "http://localhost:18900/auth/cognito/callback";
  cfg.scopes = {"openid", "email"};
  Routes routes(cfg, "https://dash", Context::Background(), slot);
  http::ServerRequest r;
  r.path = "/auth/cognito/login";
  http::ServerResponse w;
  routes.Handle(r, w);
  EXPECT_EQ(w.status, 307);
  std::string cookie = w.headers.Get("Set-Cookie");
  ASSERT_EQ(cookie.rfind("oauthstate=", 0), 0u);
  std::string state = cookie.substr(11, 24);
  std::string loc = w.headers.Get("Location");
  EXPECT_EQ(loc.rfind("https://auth.example/oauth2/authorize?", 0), 0u) << loc;
  EXPECT_NE(loc.find("state=" + http::QueryEscape(state)), std::string::npos) << loc;
  EXPECT_NE(loc.find("scope=openid+email"), std::string::npos) << loc;
  EXPECT_NE(loc.find("response_type=code"), std::string::npos) << loc;

  // A callback without the cookie goes back to "/" and hands nothing over.
  http::ServerRequest cb;
  cb.path = "/auth/cognito/callback";
  cb.query.Add("state", state);
  cb.query.Add("code", "c");
  http::ServerResponse w2;
  routes.Handle(cb, w2);
  EXPECT_EQ(w2.status, 307);
  EXPECT_EQ(w2.headers.Get("Location"), "/");
  Context done = Context::Background().WithCancel();
  done.Cancel();
  EXPECT_FALSE(slot.Receive(done));
}

}  // namespace
}  // namespace vx::oss::authflow

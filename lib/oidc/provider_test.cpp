#include "lib/oidc/provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/http/server.h"
#include "lib/oidc/test_keys.h"

namespace vx::oidc {
namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An in-process provider: discovery, key set, token endpoint.
class FakeProvider {
 public:
  FakeProvider() : key_(testing::Key::RSA("k1")) {
    server_ =
        std::make_unique<http::Server>([this](const http::ServerRequest& r, http::ServerResponse& w) { Handle(r, w); });
    EXPECT_TRUE(server_->Listen({"127.0.0.1:0"}));
    base_ = "http://" + server_->Addresses().at(0);
    issuer_ = base_ + "/";
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~FakeProvider() {
    (void)server_->Shutdown(Context::Background());
    thread_.join();
  }
  void Handle(const http::ServerRequest& r, http::ServerResponse& w) {
    if (r.path == "/.well-known/openid-configuration") {
      nlohmann::json doc = {{"issuer", advertised_issuer_.empty() ? issuer_ : advertised_issuer_},
                            {"authorization_endpoint", base_ + "/auth"},
                            {"token_endpoint", base_ + "/token"},
                            {"jwks_uri", base_ + "/jwks"},
                            {"id_token_signing_alg_values_supported", {"RS256", "ES256"}}};
      w.Text(200, doc.dump());
      w.headers.Set("Content-Type", "application/json");
      return;
    }
    if (r.path == "/jwks") {
      ++jwks_fetches_;
      w.Text(200, nlohmann::json{{"keys", {key_->JWK()}}}.dump());
      return;
    }
    if (r.path == "/token") {
      auto form = http::Values::Parse(r.body);
      last_auth_ = r.headers.Get("Authorization");
      last_form_ = form ? *form : http::Values{};
      if (last_auth_ != http::BasicAuth("velmora_cli", "s3cret")) {
        w.Text(401, R"({"error":"invalid_client","error_description":"client authentication failed"})");
        w.headers.Set("Content-Type", "application/json");
        return;
      }
      nlohmann::json ans = {{"access_token", "at-" + last_form_.Get("grant_type")},
                            {"token_type", "Bearer"},
                            {"expires_in", 3600},
                            {"id_token", key_->Sign(claims_)}};
      if (issue_refresh_) ans["refresh_token"] = "rt2";
      w.Text(200, ans.dump());
      w.headers.Set("Content-Type", "application/json");
      return;
    }
    w.Text(404, "not found");
  }
  RelyingPartyConfig RPConfig() const {
    RelyingPartyConfig c;
    c.issuer = issuer_;
    c.client_id = "velmora_cli";
    c.client_secret = "s3cret";
    c.redirect_uri = "http://localhost:18900/auth/callback";
    c.scopes = {"openid", "email"};
    return c;
  }
  nlohmann::json GoodClaims() const {
    return {{"iss", issuer_}, {"sub", "alice"}, {"aud", "velmora_cli"}, {"exp", Now() + 600}, {"iat", Now()}};
  }

  std::unique_ptr<testing::Key> key_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string base_, issuer_, advertised_issuer_;
  nlohmann::json claims_;
  std::atomic<int> jwks_fetches_{0};
  std::string last_auth_;
  http::Values last_form_;
  bool issue_refresh_ = false;
};

TEST(Discovery, IssuerMustMatchExactly) {
  FakeProvider p;
  ASSERT_TRUE(RelyingParty::New(Context::Background(), p.RPConfig()));
  p.advertised_issuer_ = p.base_;  // without the trailing slash
  auto rp = RelyingParty::New(Context::Background(), p.RPConfig());
  ASSERT_FALSE(rp);
  EXPECT_NE(rp.error().Text().find("issuer does not match"), std::string::npos) << rp.error().Text();
}

TEST(Discovery, FieldsOfAnotherTypeReadAsEmpty) {
  auto m = ParseMetadata(R"({"issuer":5,"authorization_endpoint":"https://a","token_endpoint":null,
      "id_token_signing_alg_values_supported":["RS256",7,null,"ES256"],"token_endpoint_auth_methods_supported":"none"})");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->issuer, "");
  EXPECT_EQ(m->authorization_endpoint, "https://a");
  EXPECT_EQ(m->token_endpoint, "");
  EXPECT_EQ(m->id_token_signing_alg_values_supported, (std::vector<std::string>{"RS256", "ES256"}));
  EXPECT_TRUE(m->token_endpoint_auth_methods_supported.empty());
  for (const char* bad : {"[]", "\"issuer\"", "{"}) {
    auto r = ParseMetadata(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "oidc: failed to decode provider discovery object");
  }
}

TEST(RelyingParty, AuthURLCarriesTheParameters) {
  FakeProvider p;
  auto rp = RelyingParty::New(Context::Background(), p.RPConfig());
  ASSERT_TRUE(rp);
  http::Values extra;
  extra.Add("prompt", "Welcome back!");
  EXPECT_EQ((*rp)->AuthURL("st", extra),
            p.base_ +
                "/auth?client_id=velmora_cli&prompt=Welcome+back%21&redirect_uri=http%3A%2F%2Flocalhost%3A18900"
                "%2Fauth%2Fcallback&response_type=code&scope=openid+email&state=st");
}

TEST(RelyingParty, CodeExchangeChecksTheIDToken) {
  FakeProvider p;
  auto rp = RelyingParty::New(Context::Background(), p.RPConfig());
  ASSERT_TRUE(rp);
  auto good = p.GoodClaims();
  struct Case {
    const char* name;
    nlohmann::json claims;
    const char* want_error;  // nullptr: success
  } cases[] = {
      {"good", good, nullptr},
      {"audience list",
       [&] {
         auto c = good;
         c["aud"] = {"other", "velmora_cli"};
         return c;
       }(),
       nullptr},
      {"iat 3s ahead",
       [&] {
         auto c = good;
         c["iat"] = Now() + 3;
         return c;
       }(),
       nullptr},
      {"iat 30s ahead",
       [&] {
         auto c = good;
         c["iat"] = Now() + 30;
         return c;
       }(),
       "before the issued-at time"},
      {"wrong audience",
       [&] {
         auto c = good;
         c["aud"] = "other";
         return c;
       }(),
       "expected audience"},
      {"expired",
       [&] {
         auto c = good;
         c["exp"] = Now() - 5;
         return c;
       }(),
       "token is expired"},
      {"other issuer",
       [&] {
         auto c = good;
         c["iss"] = p.base_;
         return c;
       }(),
       "different provider"},
      {"audience list with a number",
       [&] {
         auto c = good;
         c["aud"] = {5, "velmora_cli"};
         return c;
       }(),
       nullptr},
      {"expiry as text",
       [&] {
         auto c = good;
         c["exp"] = std::to_string(Now() + 60);
         return c;
       }(),
       "no valid expiry"},
  };
  for (const auto& c : cases) {
    p.claims_ = c.claims;
    auto t = (*rp)->CodeExchange(Context::Background(), "the-code");
    if (!c.want_error) {
      ASSERT_TRUE(t) << c.name << ": " << t.error().Text();
      EXPECT_EQ(t->token.access_token, "at-authorization_code");
      EXPECT_TRUE(t->token.expiry.has_value());
      EXPECT_EQ(t->id_token.subject, "alice");
    } else {
      ASSERT_FALSE(t) << c.name;
      EXPECT_NE(t.error().Text().find(c.want_error), std::string::npos) << c.name << ": " << t.error().Text();
    }
  }
  EXPECT_EQ(p.last_form_.Get("code"), "the-code");
  EXPECT_EQ(p.last_form_.Get("redirect_uri"), "http://localhost:18900/auth/callback");
  EXPECT_FALSE(p.last_form_.Has("client_secret"));
}

TEST(RelyingParty, RotatedKeyIsFetchedAgainAndBadSecretFails) {
  FakeProvider p;
  auto rp = RelyingParty::New(Context::Background(), p.RPConfig());
  ASSERT_TRUE(rp);
  p.claims_ = p.GoodClaims();
  ASSERT_TRUE((*rp)->CodeExchange(Context::Background(), "c"));
  p.key_.reset(testing::Key::EC("k2"));
  ASSERT_TRUE((*rp)->CodeExchange(Context::Background(), "c"));
  EXPECT_EQ(p.jwks_fetches_, 2);

  auto cfg = p.RPConfig();
  cfg.client_secret = "wrong";
  auto bad = RelyingParty::New(Context::Background(), cfg);
  ASSERT_TRUE(bad);
  auto t = (*bad)->CodeExchange(Context::Background(), "c");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "oauth2: \"invalid_client\" \"client authentication failed\"");
}

TEST(TokenSources, ReuseUntilExpiryThenRefresh) {
  FakeProvider p;
  p.claims_ = p.GoodClaims();
  auto rp = RelyingParty::New(Context::Background(), p.RPConfig());
  ASSERT_TRUE(rp);
  FakeClock clock(std::chrono::system_clock::now());
  oauth2::Token t;
  t.access_token = "old";
  t.refresh_token = "rt1";
  t.expiry = clock.Now() + std::chrono::seconds(60);
  auto src = NewTokenSource(Context::Background(), (*rp)->HTTP(), (*rp)->OAuthConfig(), t, clock);
  auto got = src->Token();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_token, "old");
  clock.Advance(std::chrono::seconds(51));  // within 10 s of the expiry
  got = src->Token();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->access_token, "at-refresh_token");
  EXPECT_EQ(got->refresh_token, "rt1");  // kept: the answer had none
  EXPECT_EQ(p.last_form_.Get("refresh_token"), "rt1");

  // An empty configuration can never refresh.
  oauth2::Token expired = t;
  expired.expiry = clock.Now() - std::chrono::seconds(1);
  auto none = NewTokenSource(Context::Background(), (*rp)->HTTP(), Config{}, expired, clock);
  EXPECT_FALSE(none->Token());
  oauth2::Token forever;
  forever.access_token = "a";
  ReuseTokenSource reuse(forever, nullptr, clock);
  EXPECT_TRUE(reuse.Token());
}

}  // namespace
}  // namespace vx::oidc

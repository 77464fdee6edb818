#include "lib/oidc/device.h"

#include <gtest/gtest.h>

#include <deque>

namespace vx::oidc {
namespace {

using std::chrono::seconds;

// Answers the token endpoint from a script, one JSON body per request.
class ScriptedTokenEndpoint : public http::Doer {
 public:
  explicit ScriptedTokenEndpoint(std::deque<std::pair<int, std::string>> answers) : answers_(std::move(answers)) {}
  Result<http::Response> Do(const Context&, http::Request req) override {
    bodies.push_back(req.body);
    http::Response r;
    if (answers_.empty()) return Fail("no more answers");
    r.status = answers_.front().first;
    r.body = answers_.front().second;
    r.headers.Set("Content-Type", "application/json");
    answers_.pop_front();
    return r;
  }
  std::vector<std::string> bodies;

 private:
  std::deque<std::pair<int, std::string>> answers_;
};

std::pair<int, std::string> Pending() { return {400, R"({"error":"authorization_pending"})"}; }
std::pair<int, std::string> SlowDown() { return {400, R"({"error":"slow_down"})"}; }
std::pair<int, std::string> Granted() { return {200, R"({"access_token":"at","token_type":"Bearer"})"}; }

TEST(DeviceGrant, PollingHonoursIntervalSlowDownAndExpiry) {
  struct Case {
    const char* name;
    std::deque<std::pair<int, std::string>> answers;
    int expires_in;
    std::vector<seconds> sleeps;
    std::string error;  // "" when a token comes
  };
  const std::vector<Case> cases = {
      {"pending, then granted", {Pending(), Pending(), Granted()}, 600, {seconds(5), seconds(5), seconds(5)}, ""},
      {"slow_down adds 5 s for good",
       {SlowDown(), Pending(), SlowDown(), Granted()},
       600,
       {seconds(5), seconds(10), seconds(10), seconds(15)},
       ""},
      {"the codes expire on the clock",
       {Pending(), Pending(), Pending(), Pending()},
       12,
       {seconds(5), seconds(5)},
       "the device code expired before the sign-in was approved"},
      {"expired_token",
       {Pending(), {400, R"({"error":"expired_token"})"}},
       600,
       {seconds(5), seconds(5)},
       "the device code expired before the sign-in was approved"},
      {"denied",
       {{400, R"({"error":"access_denied"})"}},
       600,
       {seconds(5)},
       "the sign-in was denied at the identity provider"},
      {"another error ends the wait",
       {{401, R"({"error":"invalid_client"})"}},
       600,
       {seconds(5)},
       "oauth2: \"invalid_client\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTokenEndpoint http(c.answers);
    FakeClock clock;
    Config cfg;
    cfg.client_id = "velmora_cli";
    cfg.client_secret = "s";
    cfg.endpoint.token_url = "http://idp/token";
    DeviceAuthorization auth{.device_code = "dc",
                             .user_code = "UC",
                             .verification_uri = "http://idp/device",
                             .expires_in = seconds(c.expires_in)};
    auto tok = PollDeviceToken(Context::Background(), http, cfg, auth, clock);
    EXPECT_EQ(clock.Sleeps(), std::vector<Clock::Duration>(c.sleeps.begin(), c.sleeps.end()));
    if (c.error.empty()) {
      ASSERT_TRUE(tok) << tok.error().Text();
      EXPECT_EQ(tok->access_token, "at");
    } else {
      ASSERT_FALSE(tok);
      EXPECT_EQ(tok.error().Text(), c.error);
    }
    ASSERT_FALSE(http.bodies.empty());
    EXPECT_NE(http.bodies[0].find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"),
              std::string::npos)
        << http.bodies[0];
    EXPECT_NE(http.bodies[0].find("device_code=dc"), std::string::npos);
  }
}

TEST(DeviceGrant, AuthorizationAnswer) {
  auto a = ParseDeviceAuthorization(
      R"({"device_code":"d","user_code":"WDJB-MJHT","verification_uri":"https://idp/device",)"
      R"("verification_uri_complete":"https://idp/device?user_code=WDJB-MJHT","expires_in":1800,"interval":7})");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->user_code, "WDJB-MJHT");
  EXPECT_EQ(a->expires_in, seconds(1800));
  EXPECT_EQ(a->interval, seconds(7));
  auto no_interval = ParseDeviceAuthorization(
      R"({"device_code":"d","user_code":"u","verification_uri":"https://idp/device","expires_in":"60"})");
  ASSERT_TRUE(no_interval);
  EXPECT_EQ(no_interval->interval, seconds(5));
  for (const char* bad : {"[]", "{}", R"({"device_code":"d","user_code":"u","verification_uri":"v"})",
                          R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":0})"})
    EXPECT_FALSE(ParseDeviceAuthorization(bad)) << bad;
  auto err = ParseDeviceAuthorization(R"({"error":"unauthorized_client","error_description":"no device grant"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "oauth2: \"unauthorized_client\" \"no device grant\"");
}

}  // namespace
}  // namespace vx::oidc

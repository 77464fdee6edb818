#include "pkg/signin/loopback.h"

#include <gtest/gtest.h>

#include "lib/oidc/jws.h"

namespace vx::signin {
namespace {

http::ServerRequest Get(const std::string& path, const std::string& query) {
  http::ServerRequest r;
  r.method = "GET";
  r.path = path;
  r.raw_query = query;
  r.query = http::Values::Parse(query).value();
  return r;
}

// Only a request that carries this run's key reaches the start route; the
// others are refused and leave the run for the real browser.
TEST(StartKey, TheStartPathNeedsTheKey) {
  const std::string key = NewStartKey();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_NE(NewStartKey(), key);
  EXPECT_EQ(StartAddress("http://localhost:18900/login", key), "http://localhost:18900/login?k=" + key);
  int served = 0;
  auto routes =
      RequireStartKey([&](const http::ServerRequest&, http::ServerResponse& w) { ++served, w.Text(200, "ok"); },
                      "http://localhost:18900/login", key);
  struct Case {
    const char* name;
    std::string path, query;
    int status;
  } cases[] = {
      {"no key", "/login", "", 403},
      {"a wrong key", "/login", "k=" + std::string(32, '0'), 403},
      {"a prefix of the key", "/login", "k=" + key.substr(0, 31), 403},
      {"the key", "/login", "k=" + key, 200},
      {"other paths pass", "/auth/callback", "state=x", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = served;
    http::ServerResponse w;
    routes(Get(c.path, c.query), w);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(served - before, c.status == 200 ? 1 : 0);
  }
}

std::string UnsignedIDToken(const std::string& claims) {
  return oidc::Base64URLEncode(R"({"alg":"RS256"})") + "." + oidc::Base64URLEncode(claims) + ".c2ln";
}

TEST(SignedInAccount, EmailElseSubject) {
  struct Case {
    std::string id_token, want;
  } cases[] = {
      {UnsignedIDToken(R"({"sub":"u-1","email":"alice@example.com"})"), "alice@example.com"},
      {UnsignedIDToken(R"({"sub":"u-1","email":""})"), "u-1"},
      {UnsignedIDToken(R"({"sub":"u-1"})"), "u-1"},
      {UnsignedIDToken(R"({"sub":7})"), ""},
      {"", ""},
      {"not a token", ""},
  };
  for (const auto& c : cases) {
    oauth2::Token t;
    if (!c.id_token.empty()) t.extra["id_token"] = c.id_token;
    EXPECT_EQ(SignedInAccount(t), c.want) << c.id_token;
  }
}

}  // namespace
}  // namespace vx::signin

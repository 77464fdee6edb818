#include "lib/http/url.h"

#include <gtest/gtest.h>

namespace vx::http {
namespace {

TEST(PathEscape, KeepsOneSegment) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"acme", "acme"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"x?y;z,w", "x%3Fy%3Bz%2Cw"},
      {"u@h:1=$&+", "u@h:1=$&+"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a..b", "a..b"},
      {"ü", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathEscape(c.in), c.want) << c.in;
}

TEST(QueryEscape, SpacesBecomePlus) {
  EXPECT_EQ(QueryEscape("a b+c&d=e/\xc3\xa9~-._"), "a+b%2Bc%26d%3De%2F%C3%A9~-._");
  EXPECT_EQ(QueryEscape(""), "");
}

TEST(Values, EncodeSortsAndEscapes) {
  Values v;
  v.Add("scope", "openid email");
  v.Add("filter", "ALL");
  v.Add("redirect_uri", "http://localhost:18900/auth/callback");
  EXPECT_EQ(v.Encode(), "filter=ALL&redirect_uri=http%3A%2F%2Flocalhost%3A18900%2Fauth%2Fcallback&scope=openid+email");
}

TEST(Values, ParseRoundTrip) {
  auto v = Values::Parse("state=abc&error_description=no+way%21&empty=&flag");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Get("state"), "abc");
  EXPECT_EQ(v->Get("error_description"), "no way!");
  EXPECT_TRUE(v->Has("empty"));
  EXPECT_TRUE(v->Has("flag"));
  EXPECT_FALSE(Values::Parse("a=%zz"));
  EXPECT_FALSE(Values::Parse("a=%2"));
}

TEST(URL, ParseAndJoin) {
  auto u = ParseURL("HTTP://[::1]:8080/api/v1?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8080");
  EXPECT_EQ(u->path, "/api/v1");
  EXPECT_EQ(u->raw_query, "x=1");
  EXPECT_EQ(u->HostPort(), "[::1]:8080");
  EXPECT_FALSE(ParseURL("no-scheme"));
  EXPECT_FALSE(ParseURL("http://h:x/"));
  EXPECT_EQ(JoinBasePath(WithTrailingSlash("https://example.test"), "/v1/org"), "https://example.test/v1/org");
  EXPECT_EQ(JoinBasePath(WithTrailingSlash("https://example.test/"), "/v1/org"), "https://example.test/v1/org");
  EXPECT_EQ(JoinBasePath(WithTrailingSlash("https://h/api"), "/v1/org"), "https://h/api/v1/org");
}

TEST(URL, RedactHidesUserInformationOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://user:pass@host:8080/p?q=1#f", "http://xxxxx@host:8080/p?q=1#f"},
      {"https://token@host", "https://xxxxx@host"},
      {"http://a@b@host/x@y", "http://xxxxx@host/x@y"},  // the last @ of the authority ends it
      {"http://:@[::1]:1/", "http://xxxxx@[::1]:1/"},
      {"http://host/p?u=a@b", "http://host/p?u=a@b"},
      {"http://host", "http://host"},
      {"no scheme user:pass@host", "no scheme user:pass@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
  auto bad = ParseURL("http://user:pass@host:x/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().find("pass"), std::string::npos) << bad.error().Text();
}

TEST(URL, HostHeaderLeavesOutTheDefaultPort) {
  struct Case {
    std::string scheme, host, port, want;
  } cases[] = {
      {"https", "h.example", "", "h.example"},         {"https", "h.example", "443", "h.example"},
      {"https", "h.example", "80", "h.example:80"},    {"https", "h.example", "0443", "h.example:0443"},
      {"http", "h.example", "80", "h.example"},        {"http", "h.example", "443", "h.example:443"},
      {"http", "h.example", "8080", "h.example:8080"}, {"ws", "h.example", "80", "h.example:80"},
      {"https", "fd00::1", "", "[fd00::1]"},           {"https", "fd00::1", "443", "[fd00::1]"},
      {"http", "::1", "8080", "[::1]:8080"},           {"https", "10.0.0.1", "6443", "10.0.0.1:6443"},
  };
  for (const auto& c : cases) {
    URL u{.scheme = c.scheme, .host = c.host, .port = c.port};
    EXPECT_EQ(u.HostHeader(), c.want) << c.scheme << " " << c.host << " " << c.port;
  }
}

}  // namespace
}  // namespace vx::http

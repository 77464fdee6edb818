#include "worker/relay_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace vx::worker {
namespace {

TEST(RelayProxy, ParseURL) {
  struct Case {
    std::string url;
    std::string scheme, host;
    int port;
    std::string user, password;
  };
  const Case cases[] = {
      {"http://proxy.corp:3128", "http", "proxy.corp", 3128, "", ""},
      {"proxy.corp:3128", "http", "proxy.corp", 3128, "", ""},
      {"http://proxy.corp", "http", "proxy.corp", 1080, "", ""},
      {"https://proxy.corp", "https", "proxy.corp", 443, "", ""},
      {"HTTP://proxy.corp:8080/", "http", "proxy.corp", 8080, "", ""},
      {"http://alice:s3cr%40t@proxy.corp:3128", "http", "proxy.corp", 3128, "alice", "s3cr@t"},
      {"http://alice@proxy.corp:3128", "http", "proxy.corp", 3128, "alice", ""},
      {"http://a:p:q@b@proxy.corp:1", "http", "proxy.corp", 1, "a", "p:q@b"},
      {"http://[::1]:3128", "http", "::1", 3128, "", ""},
      {"http://[fd00::2]", "http", "fd00::2", 1080, "", ""},
  };
  for (const auto& c : cases) {
    auto p = ParseProxyURL(c.url);
    ASSERT_TRUE(p) << c.url << ": " << p.error().Text();
    EXPECT_EQ(p->scheme, c.scheme) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->port, c.port) << c.url;
    EXPECT_EQ(p->user, c.user) << c.url;
    EXPECT_EQ(p->password, c.password) << c.url;
    EXPECT_EQ(p->Display().find(c.password.empty() ? "\x01" : c.password), std::string::npos) << c.url;
  }
}

TEST(RelayProxy, RefusedURLsNameNoSecret) {
  const char* bad[] = {"socks5://alice:hunter2@proxy:1080", "http://alice:hunter2@",
                       "http://alice:hunter2@[::1",         "http://alice:hunter2@proxy:0",
                       "http://alice:hunter2@proxy:99999",  "http://alice:hunter2@proxy:12ab",
                       "http://alice:hunter%zz@proxy:1"};
  for (const char* url : bad) {
    auto p = ParseProxyURL(url);
    ASSERT_FALSE(p) << url;
    EXPECT_EQ(p.error().Text().find("hunter"), std::string::npos) << p.error().Text();
  }
}

TEST(RelayProxy, ChooserFollowsTheEnvironment) {
  std::map<std::string, std::string> env = {{"HTTPS_PROXY", "http://u:p@proxy.corp:3128"},
                                            {"NO_PROXY", "internal.corp,10.0.0.0/8"}};
  auto choose = RelayProxyChooser([&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  auto via = choose("relay.example.com");
  ASSERT_TRUE(via && *via);
  EXPECT_EQ((*via)->Display(), "http://proxy.corp:3128");
  EXPECT_EQ((*via)->user, "u");
  for (const char* direct : {"relay.internal.corp", "10.1.2.3"}) {
    auto d = choose(direct);
    ASSERT_TRUE(d);
    EXPECT_FALSE(*d) << direct;
  }
  env["HTTPS_PROXY"] = "socks5://proxy.corp:1080";
  EXPECT_FALSE(choose("relay.example.com"));
}

}  // namespace
}  // namespace vx::worker

#include <gtest/gtest.h>

#include <map>

#include "lib/kube/env_proxy.h"
#include "lib/kube/proxy.h"
#include "lib/kube/url.h"

namespace vx::kube {
namespace {

TEST(URL, Parse) {
  struct Case {
    std::string in, scheme, host, port, path, query;
    bool ip;
  } cases[] = {
      {"https://10.0.0.1:6443", "https", "10.0.0.1", "6443", "", "", true},
      {"https://api.example.com/base/?x=1", "https", "api.example.com", "443", "/base/", "x=1", false},
      {"http://[::1]:8080/p", "http", "::1", "8080", "/p", "", true},
      {"HTTPS://[fd00::1]", "https", "fd00::1", "443", "", "", true},
      {"kubernetes.default.svc", "https", "kubernetes.default.svc", "443", "", "", false},
  };
  for (const auto& c : cases) {
    auto u = ParseServerURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
    EXPECT_EQ(vx::http::IsIPLiteral(u->host), c.ip) << c.in;
  }
  EXPECT_EQ(ParseServerURL("http://[::1]:8080")->HostPort(), "[::1]:8080");
  struct Bad {
    const char *in, *error;
  } bad[] = {
      {"ftp://x", "unsupported URL scheme \"ftp\" in ftp://x"},
      {"https://", "no host in URL https://"},
      {"https://h:port", "invalid port in URL https://h:port"},
      {"https://h:70000", "invalid port in URL https://h:70000"},
      {"https://h:0", "invalid port in URL https://h:0"},
      {"https://u:p@h", "user information is not allowed in URL https://u:p@h"},
      {"https://[::1", "invalid IPv6 host in URL https://[::1"},
      {"https://[::1]x/p", "invalid host in URL https://[::1]x/p"},
      {"https://[::1]:x", "invalid port in URL https://[::1]:x"},
  };
  for (const auto& b : bad) {
    auto u = ParseServerURL(b.in);
    ASSERT_FALSE(u) << b.in;
    EXPECT_EQ(u.error().Text(), b.error) << b.in;
  }
}

TEST(URL, JoinPath) {
  struct Case {
    const char *target, *request, *want;
  } cases[] = {
      {"", "/api/v1", "/api/v1"},      {"/", "/api", "/api"},         {"/base", "/api", "/base/api"},
      {"/base/", "/api", "/base/api"}, {"/base", "api", "/base/api"}, {"/base/", "", "/base/"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.target, c.request), c.want) << c.target << " + " << c.request;
}

TEST(URL, JoinQueryAndSplitTarget) {
  EXPECT_EQ(JoinQuery("", "watch=1"), "watch=1");
  EXPECT_EQ(JoinQuery("a=1", ""), "a=1");
  EXPECT_EQ(JoinQuery("a=1", "watch=1"), "a=1&watch=1");
  struct Case {
    const char *target, *path, *query;
  } cases[] = {
      {"/api/v1/namespaces?limit=500&continue=x%3D", "/api/v1/namespaces", "limit=500&continue=x%3D"},
      {"/version", "/version", ""},
      {"http://relay.example/api?x=1", "/api", "x=1"},
      {"https://relay.example", "/", ""},
  };
  for (const auto& c : cases) {
    std::string p, q;
    SplitRequestTarget(c.target, &p, &q);
    EXPECT_EQ(p, c.path) << c.target;
    EXPECT_EQ(q, c.query) << c.target;
  }
}

TEST(EnvProxy, NoProxyMatching) {
  struct Case {
    const char *list, *host, *port;
    bool want;
  } cases[] = {
      {"*", "api.example.com", "443", true},
      {"example.com", "example.com", "443", true},
      {"example.com", "api.example.com", "443", true},
      {"example.com", "notexample.com", "443", false},
      {".example.com", "api.example.com", "443", true},
      {".example.com", "example.com", "443", false},
      {"10.0.0.0/8, .svc", "10.96.0.1", "443", true},
      {"10.0.0.0/8", "11.0.0.1", "443", false},
      {"fd00::/8", "fd00::1", "6443", true},
      {"api.example.com:6443", "api.example.com", "443", false},
      {"api.example.com:6443", "api.example.com", "6443", true},
      {"[fd00::1]:443", "fd00::1", "443", true},
      {"fd00::1", "fd00::1", "443", true},
      {"192.168.1.5", "192.168.1.5", "443", true},
      {"", "anything", "443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.want) << c.list << " vs " << c.host << ":" << c.port;
}

TEST(EnvProxy, ChosenBySchemeExceptForLoopbackAndNoProxy) {
  std::map<std::string, std::string> env{
      {"HTTPS_PROXY", "proxy.corp:3128"}, {"http_proxy", "http://plain.corp:80"}, {"NO_PROXY", ".internal"}};
  auto getenv = [&](const char* n) { return env[n]; };
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://api.example.com"), getenv), "http://proxy.corp:3128");
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("http://api.example.com"), getenv), "http://plain.corp:80");
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://k8s.internal:6443"), getenv), "");
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://127.0.0.1:6443"), getenv), "");
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://[::1]:6443"), getenv), "");
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://localhost:6443"), getenv), "");
  env.clear();
  EXPECT_EQ(ProxyFromEnvironment(*ParseServerURL("https://api.example.com"), getenv), "");
}

TEST(Headers, HopByHop) {
  for (const char* h : {"Connection", "proxy-connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                        "TE", "Trailer", "Transfer-Encoding", "Upgrade"})
    EXPECT_TRUE(IsHopByHopHeader(h)) << h;
  for (const char* h : {"Authorization", "Impersonate-User", "Impersonate-Group", "Content-Length", "Host",
                        "X-Stream-Protocol-Version"})
    EXPECT_FALSE(IsHopByHopHeader(h)) << h;
}

}  // namespace
}  // namespace vx::kube

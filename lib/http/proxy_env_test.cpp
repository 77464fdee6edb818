#include "lib/http/proxy_env.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

namespace vx::http {
namespace {

const char* const kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
constexpr const char* kProxy = "PROXY";  // stands for the proxy URL in the table

struct Case {
  std::string name;
  std::map<std::string, std::string> env;
  std::string scheme, host;
  bool proxied;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"upper HTTPS_PROXY", {{"HTTPS_PROXY", kProxy}}, "https", "relay.example.com", true},
      {"lower https_proxy", {{"https_proxy", kProxy}}, "https", "relay.example.com", true},
      {"ALL_PROXY alone", {{"ALL_PROXY", kProxy}}, "https", "relay.example.com", true},
      {"all_proxy alone", {{"all_proxy", kProxy}}, "https", "relay.example.com", true},
      {"nothing set", {}, "https", "relay.example.com", false},
      {"empty counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", kProxy}}, "https", "relay.example.com", true},
      {"empty HTTPS_PROXY, then ALL_PROXY",
       {{"HTTPS_PROXY", ""}, {"ALL_PROXY", kProxy}},
       "https",
       "r.example.com",
       true},
      {"every variable empty",
       {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}},
       "https",
       "r.example.com",
       false},
      {"lower wins over upper",
       {{"https_proxy", kProxy}, {"HTTPS_PROXY", "http://127.0.0.1:1"}},
       "https",
       "r.example.com",
       true},
      {"http ignores HTTP_PROXY", {{"HTTP_PROXY", kProxy}}, "http", "relay.example.com", false},
      {"http takes http_proxy", {{"http_proxy", kProxy}}, "http", "relay.example.com", true},
      {"https ignores http_proxy", {{"http_proxy", kProxy}}, "https", "relay.example.com", false},
      {"domain covers subdomain",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "example.com"}},
       "https",
       "relay.example.com",
       false},
      {"domain is not a suffix of a word",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "example.com"}},
       "https",
       "relay.notexample.com",
       true},
      {"leading dot covers the domain itself",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", ".example.com"}},
       "https",
       "example.com",
       false},
      {"trailing dot of an entry",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "example.com."}},
       "https",
       "relay.example.com",
       false},
      {"case does not matter",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "EXAMPLE.Com"}},
       "https",
       "relay.example.com",
       false},
      {"star alone", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "*"}}, "https", "relay.example.com", false},
      {"star in a list is a name",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "*,other.test"}},
       "https",
       "relay.example.com",
       true},
      {"blanks around commas",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", " other.test ,  example.com "}},
       "https",
       "relay.example.com",
       false},
      {"blanks separate too",
       {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "other.test example.com"}},
       "https",
       "relay.example.com",
       false},
      {"empty list", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", ""}}, "https", "relay.example.com", true},
      {"lower no_proxy wins",
       {{"HTTPS_PROXY", kProxy}, {"no_proxy", "other.test"}, {"NO_PROXY", "example.com"}},
       "https",
       "relay.example.com",
       true},
      {"no_proxy applies to ALL_PROXY",
       {{"ALL_PROXY", kProxy}, {"no_proxy", "example.com"}},
       "https",
       "relay.example.com",
       false},
      {"IPv4 network", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "127.0.0.0/8"}}, "https", "127.0.0.5", false},
      {"IPv4 other address", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "127.0.0.1"}}, "https", "127.0.0.5", true},
      {"IPv4 exact address", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "127.0.0.5"}}, "https", "127.0.0.5", false},
      {"IPv4 narrow network", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "127.0.0.0/30"}}, "https", "127.0.0.5", true},
      {"IPv4 name entry", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "0.5"}}, "https", "127.0.0.5", true},
      {"IPv6 address", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "::1"}}, "https", "::1", false},
      // IPv6 addresses compare as text.
      {"IPv6 other spelling", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "0:0::1"}}, "https", "::1", true},
      {"IPv6 network", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "::/64"}}, "https", "::1", true},
      {"IPv6 not covered", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "fe80::/10"}}, "https", "::1", true},
      {"IPv6 no list", {{"HTTPS_PROXY", kProxy}}, "https", "::1", true},
      {"IPv6 other list", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "example.com"}}, "https", "::1", true},
      {"IPv6 wide", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "::/1"}}, "https", "::1", true},
      {"IPv6 v4 entry", {{"HTTPS_PROXY", kProxy}, {"NO_PROXY", "127.0.0.1"}}, "https", "::1", true},
  };
  return cases;
}

EnvLookup TableEnv(const Case& c, const std::string& proxy) {
  return [env = c.env, proxy](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second == kProxy ? proxy : it->second;
  };
}

TEST(ProxyEnv, Table) {
  for (const auto& c : Cases()) {
    auto got = ProxyFromEnv(c.scheme, c.host, TableEnv(c, "http://proxy.test:3128"));
    EXPECT_EQ(got.has_value(), c.proxied) << c.name;
    if (got) {
      EXPECT_EQ(*got, "http://proxy.test:3128") << c.name;
    }
  }
}

// A loopback listener that counts the connections it gets and refuses
// whatever they ask.
class CountingProxy {
 public:
  CountingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++count_;
        char buf[4096];
        (void)::read(c, buf, sizeof buf);
        const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        (void)::write(c, answer, sizeof answer - 1);
        ::close(c);
      }
    });
  }
  ~CountingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<int> count_{0};
  std::thread thread_;
};

// A port nothing listens on: a direct connection is refused at once.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// libcurl itself, which every http::Client call relies on, takes the same
// decisions as the table: the variables mean one thing for REST calls and
// for the connections the program makes on its own.
TEST(ProxyEnv, SameAsLibcurl) {
  CountingProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const int port = ClosedPort();
  for (const auto& c : Cases()) {
    for (const char* v : kProxyVars) ::unsetenv(v);
    auto env = TableEnv(c, proxy_url);
    for (const auto& [k, v] : c.env) ::setenv(k.c_str(), env(k.c_str())->c_str(), 1);
    const bool v6 = c.host.find(':') != std::string::npos;
    std::string url = c.scheme + "://" + (v6 ? "[" + c.host + "]" : c.host) + ":" + std::to_string(port) + "/";
    CURL* h = curl_easy_init();
    // Names resolve to loopback; addresses are dialled as they are.
    curl_slist* resolve =
        v6 ? nullptr : curl_slist_append(nullptr, (c.host + ":" + std::to_string(port) + ":127.0.0.1").c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    const int before = proxy.count();
    (void)curl_easy_perform(h);
    curl_easy_cleanup(h);
    curl_slist_free_all(resolve);
    EXPECT_EQ(proxy.count() > before, c.proxied) << c.name << ": libcurl";
  }
  for (const char* v : kProxyVars) ::unsetenv(v);
}

}  // namespace
}  // namespace vx::http

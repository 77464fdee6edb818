#include "worker/health/health_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace vx::worker::health {
namespace {

HealthEndpoints Endpoints(std::atomic<bool>* ready) {
  return HealthEndpoints{
      [] { return Ok(); },
      [ready]() -> Status {
        if (*ready) return Ok();
        return Fail("not connected to a relay: attempt 4, next try in 5s");
      },
      [] { return std::string("# HELP m M.\n# TYPE m gauge\nm 1\n"); },
  };
}

TEST(AnswerHealthRequest, Routes) {
  std::atomic<bool> ready{false};
  auto ep = Endpoints(&ready);
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/healthz", 200, "ok"},
      {"HEAD", "/healthz", 200, "ok"},
      {"GET", "/healthz?verbose", 200, "ok"},
      {"GET", "/readyz", 503, "not connected to a relay: attempt 4, next try in 5s"},
      {"GET", "/metrics", 200, "# HELP m M.\n# TYPE m gauge\nm 1\n"},
      {"POST", "/metrics", 405, "method not allowed"},
      {"DELETE", "/readyz", 405, "method not allowed"},
      {"get", "/healthz", 405, "method not allowed"},
      {"GET", "/", 404, "404 page not found"},
      {"GET", "/healthz/", 404, "404 page not found"},
      {"GET", "/metrics/x", 404, "404 page not found"},
      {"POST", "/nothing", 404, "404 page not found"},
      {"GET", "*", 404, "404 page not found"},
  };
  for (const auto& c : cases) {
    auto a = AnswerHealthRequest(c.method, c.target, ep);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(a.allow, c.status == 405 ? "GET, HEAD" : "") << c.method << " " << c.target;
  }
  EXPECT_EQ(AnswerHealthRequest("GET", "/metrics", ep).content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(AnswerHealthRequest("GET", "/readyz", ep).content_type, "text/plain; charset=utf-8");
  ready = true;
  EXPECT_EQ(AnswerHealthRequest("GET", "/readyz", ep).status, 200);
}

TEST(ParseHealthAddress, Forms) {
  struct Case {
    std::string in;
    bool ok;
    std::string host;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:9090", true, "127.0.0.1", 9090},
      {":8080", true, "", 8080},
      {"[::1]:9090", true, "::1", 9090},
      {"localhost:0", true, "localhost", 0},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"9090", false, "", 0},
      {"", false, "", 0},
      {":", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:80x", false, "", 0},
      {"::1:9090", false, "", 0},
      {"[::1]9090", false, "", 0},
      {"[::1", false, "", 0},
      {"[]:80", false, "", 0},
  };
  for (const auto& c : cases) {
    auto a = ParseHealthAddress(c.in);
    ASSERT_EQ(a.has_value(), c.ok) << c.in;
    if (!c.ok) {
      EXPECT_NE(a.error().Text().find("invalid health address \"" + c.in + "\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(a->host, c.host) << c.in;
    EXPECT_EQ(a->port, c.port) << c.in;
  }
}

// Sends raw bytes and reads until the server closes.
std::string Exchange(const std::string& address, const std::string& request) {
  const size_t colon = address.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(HealthServer, ServesOverHTTP) {
  std::atomic<bool> ready{false};
  auto server = HealthServer::Start("127.0.0.1:0", Endpoints(&ready));
  ASSERT_TRUE(server) << server.error().Text();
  const std::string addr = (*server)->Address();
  ASSERT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;

  std::string r = Exchange(addr, "GET /readyz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\nnot connected to a relay: attempt 4, next try in 5s")) << r;

  // HEAD: the length of the GET answer, no body.
  r = Exchange(addr, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(r.find("Content-Length: 31\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\n")) << r;

  r = Exchange(addr, "PUT /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_EQ(r.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Allow: GET, HEAD\r\n"), std::string::npos) << r;

  // Keep-alive: two requests on one connection, the second closes it.
  ready = true;
  r = Exchange(addr,
               "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
               "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("\r\n\r\nokHTTP/1.1 404 Not Found\r\n"), std::string::npos) << r;

  // HTTP/1.0 without keep-alive ends after one answer.
  r = Exchange(addr, "GET /readyz HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\nok")) << r;

  r = Exchange(addr, "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << r;
  r = Exchange(addr, "GET /healthz HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << r.substr(0, 100);

  (*server)->Stop();
  (*server)->Stop();
  EXPECT_EQ(Exchange(addr, "GET /healthz HTTP/1.1\r\n\r\n"), "connect failed");
}

// One request on a socket made beforehand: with no descriptor left, the
// client cannot make one either.
std::string ExchangeOn(int fd, const std::string& address, const std::string& request) {
  const size_t colon = address.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return "connect failed";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(HealthServer, AnswersWhenTheProcessHasNoDescriptorLeft) {
#ifdef VX_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  std::atomic<bool> ready{true};
  auto server = HealthServer::Start("127.0.0.1:0", Endpoints(&ready));
  ASSERT_TRUE(server) << server.error().Text();
  const std::string addr = (*server)->Address();
  int clients[3];
  for (int& c : clients) c = ::socket(AF_INET, SOCK_STREAM, 0);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  // Probe after probe, as a kubelet does.
  std::vector<std::string> answers;
  for (int c : clients) answers.push_back(ExchangeOn(c, addr, "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"));
  for (int fd : taken) ::close(fd);
  for (int c : clients) ::close(c);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(taken.empty());
  for (const auto& a : answers) {
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
    EXPECT_TRUE(a.ends_with("\r\n\r\nok")) << a;
  }
}

// A client that sends nothing is closed when the time to send a request has
// passed on the server's clock.
TEST(HealthServer, ClosesAnIdleConnectionAtTheTimeout) {
  ManualClock clock;
  std::atomic<bool> ready{false};
  auto server = HealthServer::Start("127.0.0.1:0", Endpoints(&ready), SteadyClock(clock));
  ASSERT_TRUE(server) << server.error().Text();
  const std::string addr = (*server)->Address();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  clock.AwaitWaiting(1);  // the wait for the request
  clock.Advance(std::chrono::seconds(9));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0) << "closed before its time";
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

TEST(HealthServer, RefusesAnAddressInUse) {
  std::atomic<bool> ready{true};
  auto first = HealthServer::Start("127.0.0.1:0", Endpoints(&ready));
  ASSERT_TRUE(first) << first.error().Text();
  const std::string addr = (*first)->Address();
  auto second = HealthServer::Start(addr, Endpoints(&ready));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "listening on health address \"" + addr + "\": address already in use");

  auto bad = HealthServer::Start("nowhere", Endpoints(&ready));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("invalid health address \"nowhere\""), std::string::npos);
}

TEST(HealthServer, EveryInterfaceWithABarePort) {
  std::atomic<bool> ready{true};
  auto server = HealthServer::Start(":0", Endpoints(&ready));
  ASSERT_TRUE(server) << server.error().Text();
  const std::string addr = (*server)->Address();
  // Reached over IPv4 loopback whether the socket is dual-stack or IPv4 only.
  std::string r = Exchange(addr, "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << addr << "\n" << r;
}

}  // namespace
}  // namespace vx::worker::health

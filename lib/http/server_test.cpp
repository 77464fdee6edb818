#include "lib/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "lib/http/test_request.h"

namespace vx::http {
namespace {

TEST(ParseRequestHead, Cases) {
  auto r = ParseRequestHead("GET /auth/callback?state=s%20x&code=c HTTP/1.1\r\nHost: localhost\r\nX-A:  b \r\n\r\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/auth/callback");
  EXPECT_EQ(r->query.Get("state"), "s x");
  EXPECT_EQ(r->headers.Get("x-a"), "b");
  for (const char* bad :
       {"", "GET\r\n", "GET / HTTP/2\r\n", "get / HTTP/1.1\r\n", "GET x HTTP/1.1\r\n", "GET / HTTP/1.1\r\nnocolon\r\n"})
    EXPECT_FALSE(ParseRequestHead(bad)) << bad;
}

TEST(Server, ListenTakenPortFails) {
  Server a([](const ServerRequest&, ServerResponse& w) { w.Text(200, "a"); });
  ASSERT_TRUE(a.Listen({"127.0.0.1:0"}));
  std::string addr = a.Addresses().at(0);
  Server b([](const ServerRequest&, ServerResponse&) {});
  auto st = b.Listen({addr});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "listen tcp " + addr + ": bind: address already in use");
}

TEST(Server, ShutdownEndsServeAndWaitsForHandler) {
  std::atomic<bool> handled{false}, entered{false};
  Server s([&](const ServerRequest& r, ServerResponse& w) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    handled = true;
    w.Text(200, "hi " + r.query.Get("n"));
  });
  ASSERT_TRUE(s.Listen({"127.0.0.1:0", "[::1]:0"}));
  std::string url = "http://" + s.Addresses().at(0) + "/x?n=1";
  Status served;
  std::thread t([&] { served = s.Serve(); });
  Client c;
  std::thread req([&] {
    auto resp = c.Do(Context::Background(), R("GET", url));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, "hi 1");
  });
  // Shut down while the handler runs: its answer must still arrive.
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(s.Shutdown(Context::Background()));
  EXPECT_TRUE(handled);
  req.join();
  t.join();
  ASSERT_FALSE(served);
  EXPECT_TRUE(served.error().Is(ErrServerClosed));
}

// Sends the pieces to addr ("127.0.0.1:port") one by one, closes the
// sending side and returns all that comes back.
std::string RawExchange(const std::string& addr, const std::vector<std::string>& pieces) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  for (const auto& p : pieces) {
    for (size_t off = 0; off < p.size();) {
      ssize_t n = ::send(fd, p.data() + off, p.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next piece in a read of its own
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

// The body reaches the handler however it is split; heads and bodies the
// server cannot take are refused with their status, and a client that
// leaves within the body gets no answer.
TEST(Server, AnswersRawRequests) {
  std::mutex mu;
  std::optional<std::string> seen;
  Server s([&](const ServerRequest& r, ServerResponse& w) {
    std::lock_guard lk(mu);
    seen = r.body;
    w.Text(200, "ok");
  });
  ASSERT_TRUE(s.Listen({"127.0.0.1:0"}));
  std::thread serving([&] { (void)s.Serve(); });
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string status_line;          // empty: no answer at all
    std::optional<std::string> body;  // what the handler saw, if it ran
  };
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
  // One byte past the limit and no end of head: all of it is read, so the
  // server's close after its answer is a clean one.
  std::string big_head = "GET /x HTTP/1.1\r\nX: ";
  big_head.resize(64 * 1024 + 1, 'a');
  const Case cases[] = {
      {"no body", {"GET /x HTTP/1.1\r\nHost: h\r\n\r\n"}, "HTTP/1.1 200 OK", ""},
      {"body with the head", {head + "Content-Length: 3\r\n\r\nabc"}, "HTTP/1.1 200 OK", "abc"},
      {"body in pieces", {head + "Content-Length: 5\r\n\r\nab", "c", "de"}, "HTTP/1.1 200 OK", "abcde"},
      {"head in pieces", {"POST /x HTTP/1.1\r\nContent-", "Length: 2\r\n\r", "\nab"}, "HTTP/1.1 200 OK", "ab"},
      {"bytes past the length", {head + "Content-Length: 2\r\n\r\nabcd"}, "HTTP/1.1 200 OK", "ab"},
      {"malformed head", {"GET x HTTP/1.1\r\n\r\n"}, "HTTP/1.1 400 Bad Request", std::nullopt},
      {"chunked body", {head + "Transfer-Encoding: chunked\r\n\r\n"}, "HTTP/1.1 501 Not Implemented", std::nullopt},
      {"body too large",
       {head + "Content-Length: 1048577\r\n\r\n"},
       "HTTP/1.1 413 Request Entity Too Large",
       std::nullopt},
      {"length not a number",
       {head + "Content-Length: 3x\r\n\r\n"},
       "HTTP/1.1 413 Request Entity Too Large",
       std::nullopt},
      {"head too large", {big_head}, "HTTP/1.1 431 Request Header Fields Too Large", std::nullopt},
      {"client leaves within the body", {head + "Content-Length: 5\r\n\r\nab"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(mu);
      seen.reset();
    }
    std::string got = RawExchange(s.Addresses().at(0), c.pieces);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status_line) << c.name;
    std::lock_guard lk(mu);
    EXPECT_EQ(seen, c.body) << c.name;
  }
  ASSERT_TRUE(s.Shutdown(Context::Background()));
  serving.join();
}

}  // namespace
}  // namespace vx::http

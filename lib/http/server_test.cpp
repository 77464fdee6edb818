#include "lib/http/server.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
}  // namespace vx::http

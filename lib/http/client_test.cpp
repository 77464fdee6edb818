#include "lib/http/client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "lib/http/server.h"
#include "lib/http/test_raw_server.h"
#include "lib/http/test_request.h"

namespace vx::http {
namespace {

// A local server echoing what it received.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>([this](const ServerRequest& r, ServerResponse& w) { Handle(r, w); });
    ASSERT_TRUE(server_->Listen({"127.0.0.1:0"}));
    base_ = "http://" + server_->Addresses().at(0);
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    (void)server_->Shutdown(Context::Background());
    thread_.join();
  }
  void Handle(const ServerRequest& r, ServerResponse& w) {
    if (r.path == "/redirect") return w.Redirect("/echo?from=redirect");
    if (r.path == "/slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return w.Text(200, "late");
    }
    w.Text(r.path == "/missing" ? 404 : 200, r.method + " " + r.target + " ct=" + r.headers.Get("content-type") +
                                                 " x=" + r.headers.Get("x-test") + " body=" + r.body);
    w.headers.Add("X-Multi", "1");
    w.headers.Add("x-multi", "2");
  }
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string base_;
};

TEST_F(ClientTest, GetPostHeaders) {
  Client c;
  Request get = R("GET", base_ + "/echo?a=1");
  get.headers.Set("X-Test", "v");
  auto r = c.Do(Context::Background(), std::move(get));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "GET /echo?a=1 ct= x=v body=");
  EXPECT_EQ(r->headers.Get("CONTENT-TYPE"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->headers.Values("X-MULTI"), (std::vector<std::string>{"1", "2"}));

  Request post = R("POST", base_ + "/echo");
  post.headers.Set("Content-Type", "application/json");
  post.body = R"({"name":"x"})";
  r = c.Do(Context::Background(), std::move(post));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"(POST /echo ct=application/json x= body={"name":"x"})");

  Request put = R("PUT", base_ + "/echo");
  std::string data = "streamed";
  size_t off = 0;
  put.body_source = [&](char* buf, size_t n) -> Result<size_t> {
    size_t k = std::min(n, data.size() - off);
    std::memcpy(buf, data.data() + off, k);
    off += k;
    return k;
  };
  put.body_size = static_cast<int64_t>(data.size());
  r = c.Do(Context::Background(), std::move(put));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "PUT /echo ct= x= body=streamed");
}

TEST_F(ClientTest, StatusRedirectAndStreaming) {
  Client c;
  auto r = c.Do(Context::Background(), R("GET", base_ + "/missing"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  r = c.Do(Context::Background(), R("GET", base_ + "/redirect"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "GET /echo?from=redirect ct= x= body=");

  std::string got;
  int head_status = 0;
  Request s = R("GET", base_ + "/echo");
  s.on_head = [&](const Response& h) {
    head_status = h.status;
    return Ok();
  };
  s.on_body = [&](std::string_view chunk) {
    got += chunk;
    return Ok();
  };
  r = c.Do(Context::Background(), std::move(s));
  ASSERT_TRUE(r);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(got, "GET /echo ct= x= body=");
  EXPECT_TRUE(r->body.empty());
}

TEST_F(ClientTest, CancelAndTimeout) {
  Client c;
  auto ctx = Context::Background().WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto r = c.Do(ctx, R("GET", base_ + "/slow"));
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled));
  EXPECT_EQ(r.error().Text(), "Get \"" + base_ + "/slow\": context canceled");

  r = c.Do(Context::Background(), R("GET", base_ + "/slow", std::chrono::milliseconds(200)));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("timed out"), std::string::npos) << r.error().Text();
}

TEST(Client, ConnectionRefusedNamesMethodAndURL) {
  Server s([](const ServerRequest&, ServerResponse&) {});
  ASSERT_TRUE(s.Listen({"127.0.0.1:0"}));
  std::string url = "http://" + s.Addresses().at(0) + "/v1/org";
  (void)s.Shutdown(Context::Background());
  Client c;
  auto r = c.Do(Context::Background(), R("POST", "http://127.0.0.1:1/v1/org"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("Post \"http://127.0.0.1:1/v1/org\": ", 0), 0u) << r.error().Text();
  // Credentials in the URL stay out of the error text.
  r = c.Do(Context::Background(), R("GET", "http://me:s3cret@127.0.0.1:1/v1/org"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("Get \"http://xxxxx@127.0.0.1:1/v1/org\": ", 0), 0u) << r.error().Text();
}

// A body that breaks off after the head arrived is told apart from a
// failure before it: the error then carries the status and headers.
TEST(Client, BodyReadFailureAfterTheHeadCarriesTheHead) {
  struct Case {
    const char* name;
    std::string answer;
    int head_status;  // 0: no head expected
    std::string partial_body;
  } cases[] = {
      {"error status, short body",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"error\":",
       500, "{\"error\":"},
      {"success status, short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc"},
      {"no body byte at all", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n", 404, ""},
      {"nothing answered", "", 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RawAnswerServer raw(k.answer);
    ASSERT_FALSE(raw.url().empty());
    Client c;
    auto r = c.Do(Context::Background(), R("GET", raw.url() + "/v1/org"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().rfind("Get \"" + raw.url() + "/v1/org\": ", 0), 0u) << r.error().Text();
    const BodyReadError* lost = AsBodyReadError(r.error());
    if (k.head_status == 0) {
      EXPECT_EQ(lost, nullptr);
      continue;
    }
    ASSERT_NE(lost, nullptr) << r.error().Text();
    EXPECT_EQ(lost->head.status, k.head_status);
    EXPECT_EQ(lost->head.body, k.partial_body);
    EXPECT_EQ("Get \"" + raw.url() + "/v1/org\": " + lost->cause.Text(), r.error().Text());
  }
}

// A request may bound the body it buffers: a longer answer fails, not the process.
TEST(Client, BodyLongerThanTheRequestAllowsFails) {
  RawAnswerServer raw("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'x'));
  ASSERT_FALSE(raw.url().empty());
  Client c;
  auto req = R("GET", raw.url() + "/v1/org");
  req.max_body = 1000;
  auto r = c.Do(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("answer body longer than 1000 bytes"), std::string::npos) << r.error().Text();
  req.max_body = 3000;
  auto ok = c.Do(Context::Background(), req);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->body.size(), 3000u);
}

TEST(BasicAuth, Encodes) { EXPECT_EQ(BasicAuth("velmora_cli", "quibex"), "Basic dmVsbW9yYV9jbGk6cXVpYmV4"); }

}  // namespace
}  // namespace vx::http

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "lib/base/steady_time.h"
#include "lib/connect/unary.h"
#include "lib/http/test_raw_server.h"
#include "lib/http/url.h"
#include "worker/worker_client.h"

namespace vx::worker {
namespace {

using connect::ConnectError;

http::Response Answer(int status, std::string content_type, std::string body) {
  http::Response r;
  r.status = status;
  if (!content_type.empty()) r.headers.Add("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

struct Recorder : http::Doer {
  std::vector<http::Request> requests;
  http::Response answer = Answer(200, "application/proto", "");
  Result<http::Response> Do(const Context&, http::Request req) override {
    requests.push_back(std::move(req));
    return answer;
  }
};

std::string Header(const http::Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers.Entries())
    if (k == name) return v;
  return "<missing>";
}

TEST(BaseURL, TrailingSlashesRemoved) {
  struct Case {
    std::string in, want, scheme;
  } cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "http"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080", "http"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http"},
      {"https://relay.example.com/base//", "https://relay.example.com/base", "https"},
  };
  for (const auto& c : cases) {
    auto got = ParseBaseURL(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->text, c.want) << c.in;
    EXPECT_EQ(got->scheme, c.scheme) << c.in;
  }
  EXPECT_FALSE(ParseBaseURL("http://[::1"));
  EXPECT_FALSE(NewWorkerClient("t", {WithWorkerAPIURL("::not a url")}));
}

// The base text is what every call's URL starts with, so it stays exactly as
// it was: scheme lower case, port digits normalised, dot segments removed,
// user information and host case kept. The errors name the part at fault.
TEST(BaseURL, TextAndErrors) {
  struct Case {
    std::string in;
    std::string want;  // the base text, or the error after "parse \"<in>\": "
    bool ok = true;
  } cases[] = {
      // scheme and slashes
      {"HTTP://Relay.Example.COM:443/", "http://Relay.Example.COM:443"},
      {"https:/relay.example.com", "https://relay.example.com"},
      {"http:///relay:8080/x", "http://relay:8080/x"},
      {"ftp://h/x", "ftp://h/x"},
      {"foo+bar.baz-1://h", "foo+bar.baz-1://h"},
      {"", "Bad scheme", false},
      {"relay.example.com", "Bad scheme", false},
      {"::not a url", "Bad scheme", false},
      {"h_t://x", "Bad scheme", false},
      {"relay.example.com:8080", "Unsupported number of slashes following scheme", false},
      {"http:h", "Unsupported number of slashes following scheme", false},
      {"http:////h", "Unsupported number of slashes following scheme", false},
      // ports
      {"https://relay.example.com:443", "https://relay.example.com:443"},
      {"http://h:08080/", "http://h:8080"},
      {"http://h:000000000000080", "http://h:80"},
      {"http://h:", "http://h"},
      {"http://h:0", "http://h:0"},
      {"http://h:65535", "http://h:65535"},
      {"http://h:65536", "Port number was not a decimal number between 0 and 65535", false},
      {"http://h:99999999999999999999", "Port number was not a decimal number between 0 and 65535", false},
      {"http://h:abc", "Port number was not a decimal number between 0 and 65535", false},
      {"http://h:+1", "Port number was not a decimal number between 0 and 65535", false},
      {"http://h:1:2", "Port number was not a decimal number between 0 and 65535", false},
      {"http://:x/", "Port number was not a decimal number between 0 and 65535", false},
      // IPv6
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]:", "http://[::1]"},
      {"http://[FE80::ABCD]/", "http://[FE80::ABCD]"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
      {"http://[FE80:0::1]/", "http://[fe80::1]"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::FFFF:127.0.0.1]"},
      {"http://[fe80::1%25eth0]:80", "http://[fe80::1%25eth0]:80"},
      {"http://[fe80::1%eth0]/", "http://[fe80::1%25eth0]"},
      {"http://[0:0::1%25eth0]/", "http://[::1%25eth0]"},
      {"http://[::1", "Bad IPv6 address", false},
      {"http://[::1/", "Bad IPv6 address", false},
      {"http://[]", "Bad IPv6 address", false},
      {"http://[1:2:3]/", "Bad IPv6 address", false},
      {"http://[1.2.3.4]/", "Bad IPv6 address", false},
      {"http://[::1%]/", "Bad IPv6 address", false},
      {"http://[::1]x", "Port number was not a decimal number between 0 and 65535", false},
      // IPv4 in its short and numeric forms
      {"http://127.1/", "http://127.0.0.1"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"http://017700000001/", "http://127.0.0.1"},
      {"http://4294967296/", "http://4294967296"},
      {"http://256.1.1.1/", "http://256.1.1.1"},
      {"http://09.1.1.1/", "http://09.1.1.1"},
      {"http://1.2.3.4./", "http://1.2.3.4."},
      // host names
      {"http://h.example.com.:443/a", "http://h.example.com.:443/a"},
      {"http://h_x|y~z-/", "http://h_x|y~z-"},
      {"http://h%41x/", "http://hAx"},
      {"http://h%x/", "http://h%25x"},
      {"http://h%25x/", "http://h%25x"},
      {"http://", "No host part in the URL", false},
      {"http:/", "No host part in the URL", false},
      {"http://:80/", "No host part in the URL", false},
      {"http://u@:80/", "No host part in the URL", false},
      {"http://h /", "Bad hostname", false},
      {"http://h\\p", "Bad hostname", false},
      {"http://h;x/", "Bad hostname", false},
      {"http://h%20x/", "Bad hostname", false},
      {"http://%2F/", "Bad hostname", false},
      {"http://a@b@c/", "Bad hostname", false},
      // user information is kept as written
      {"http://user:pw@h:1/p", "http://user:pw@h:1/p"},
      {"http://@h/", "http://@h"},
      {"http://:@h", "http://:@h"},
      {"http://%zz@h", "http://%zz@h"},
      {"http://[::1]@h/", "http://[::1]@h"},
      {"http://u v@h/", "Bad user", false},
      {"http://u:p w@h/", "Bad password", false},
      // path, query and fragment
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"http://h/a/../b/./c", "http://h/b/c"},
      {"http://h/a/b/../", "http://h/a"},
      {"http://h/a/.././..", "http://h"},
      {"http://h/a/%2e%2e/b", "http://h/a/%2e%2e/b"},
      {"http://h/.a/..b/c.", "http://h/.a/..b/c."},
      {"http://h/a//b", "http://h/a//b"},
      {"http://h/p\\q%zz~", "http://h/p\\q%zz~"},
      {"http://h?q", "http://h/?q"},
      {"http://h/a/..?x", "http://h/?x"},
      {"http://h#f", "http://h/#f"},
      {"http://h/p?q=1#frag", "http://h/p?q=1#frag"},
      {"http://h/p/?q=/#/", "http://h/p/?q=/#"},
      {"http://h?", "http://h"},
      {"http://h/#", "http://h"},
      {"http://h/a b", "Bad path", false},
      {"http://h/a\x7f", "Bad path", false},
      {"http://h?a b", "Bad query", false},
      {"http://h#a\tb", "Bad fragment", false},
      // the first fault found, in the order the parts are checked
      {"http://h/a b?c d#e f", "Bad fragment", false},
      {"http://h:x/?a b", "Bad query", false},
      {"http://h /a b", "Bad path", false},
      {"http://u v@h/a b", "Bad path", false},
      {"http://u v@h:x/", "Bad user", false},
      {"http://[::g]:x/", "Port number was not a decimal number between 0 and 65535", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseBaseURL(c.in);
    if (!c.ok) {
      ASSERT_FALSE(got) << got->text;
      // User information is shown redacted in the error.
      EXPECT_EQ(got.error().Text(), "parse \"" + http::RedactURL(c.in) + "\": " + c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->text, c.want);
    EXPECT_EQ(got->scheme, c.want.substr(0, c.want.find(':')));
  }
}

TEST(WorkerClient, SendsTokenHeaderAndProtobuf) {
  auto rec = std::make_shared<Recorder>();
  pb::GetPeersResponse peers;
  peers.add_hosts()->set_id("12D3KooWpeer");
  peers.SerializeToString(&rec->answer.body);
  auto client = NewWorkerClientWith(std::make_shared<VelmoraCloudTokenAuthClient>(rec, "tok-1"), "http://h:1");
  auto got = client->GetPeers(Context::Background(), {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->hosts_size(), 1);
  EXPECT_EQ(got->hosts(0).id(), "12D3KooWpeer");
  ASSERT_EQ(rec->requests.size(), 1u);
  const auto& r = rec->requests[0];
  EXPECT_EQ(r.url, "http://h:1/velmoracloud.v1alpha2.WorkerService/GetPeers");
  EXPECT_EQ(Header(r, "X-Velmora-Cloud-Session"), "tok-1");
  EXPECT_EQ(Header(r, "Content-Type"), "application/proto");
  EXPECT_EQ(Header(r, "Connect-Protocol-Version"), "1");
  EXPECT_TRUE(r.body.empty());

  pb::RegisterRequest reg;
  reg.set_worker_token("tok-1");
  reg.set_host_name("box");
  rec->answer.body.clear();
  ASSERT_TRUE(client->Register(Context::Background(), reg));
  EXPECT_EQ(rec->requests[1].url, "http://h:1/velmoracloud.v1alpha2.WorkerService/Register");
  pb::RegisterRequest sent;
  ASSERT_TRUE(sent.ParseFromString(rec->requests[1].body));
  EXPECT_EQ(sent.host_name(), "box");
}

TEST(ConnectErrors, DecodedFromBodyOrStatus) {
  struct Case {
    http::Response resp;
    std::string code, text;
  } cases[] = {
      {Answer(401, "application/json", R"({"code":"unauthenticated","message":"bad token"})"), "unauthenticated",
       "unauthenticated: bad token"},
      {Answer(503, "application/json", R"({"code":"unavailable"})"), "unavailable", "unavailable"},
      {Answer(404, "", ""), "unimplemented", "unimplemented"},
      {Answer(502, "text/html", "<html>"), "unavailable", "unavailable"},
      {Answer(500, "application/json", "not json"), "unknown", "unknown"},
      {Answer(418, "application/json", "{}"), "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    rec->answer = c.resp;
    auto client = NewWorkerClientWith(rec, "http://h:1");
    auto got = client->Register(Context::Background(), {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Code(), c.code);
    EXPECT_EQ(got.error().Text(), c.text);
    ASSERT_NE(got.error().As<ConnectError>(), nullptr);
  }
}

TEST(ConnectErrors, WrongContentTypeOrGarbage) {
  auto rec = std::make_shared<Recorder>();
  rec->answer = Answer(200, "application/json", "{}");
  auto client = NewWorkerClientWith(rec, "http://h:1");
  EXPECT_FALSE(client->GetPeers(Context::Background(), {}));
  rec->answer = Answer(200, "application/proto", "\xff\xff\xff");
  EXPECT_FALSE(client->GetPeers(Context::Background(), {}));
}

// A hostile or broken API: an answer far longer than any record is refused
// while it arrives, and a long error message is quoted short.
TEST(WorkerClient, LongAnswersAreCappedAndLongErrorsQuotedShort) {
  pb::GetPeersResponse peers;
  peers.add_hosts()->set_id(std::string(9 << 20, 'p'));
  std::string body;
  peers.SerializeToString(&body);
  http::RawAnswerServer huge("HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_FALSE(huge.url().empty());
  http::ClientOptions h1;
  h1.version = http::Version::Http1;
  auto client = NewWorkerClientWith(std::make_shared<http::Client>(h1), huge.url());
  auto got = client->GetPeers(Context::Background(), {});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("answer body longer than 8388608 bytes"), std::string::npos)
      << got.error().Text().substr(0, 200);

  auto rec = std::make_shared<Recorder>();
  rec->answer =
      Answer(500, "application/json", R"({"code":"internal","message":")" + std::string(4 << 20, 'm') + "\"}");
  auto failing = NewWorkerClientWith(rec, "http://h:1");
  auto err = failing->Register(Context::Background(), {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Code(), "internal");
  EXPECT_LT(err.error().Text().size(), 400u);
  EXPECT_EQ(err.error().Text().rfind("internal: mmmm", 0), 0u);
}

TEST(WorkerClient, AStalledRelayEndsAtTheCallTimeout) {
  http::StalledServer stalled;
  ASSERT_FALSE(stalled.url().empty());
  auto client =
      NewWorkerClient("tok", {WithWorkerAPIURL(stalled.url()), WithWorkerTimeout(std::chrono::milliseconds(300))});
  ASSERT_TRUE(client) << client.error().Text();
  auto t0 = std::chrono::steady_clock::now();
  auto got = (*client)->GetPeers(Context::Background(), {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded)) << got.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// The call timeout runs on the clock of the caller's context: on a manual
// clock it comes only when the test moves time, however long the call waits.
TEST(WorkerClient, TheCallTimeoutRunsOnTheContextsClock) {
  http::StalledServer stalled;
  ASSERT_FALSE(stalled.url().empty());
  auto client = NewWorkerClient("tok", {WithWorkerAPIURL(stalled.url()), WithWorkerTimeout(std::chrono::seconds(30))});
  ASSERT_TRUE(client) << client.error().Text();
  ManualClock clock;
  std::atomic<bool> ended{false};
  std::optional<Error> failure;
  std::thread call([&] {
    auto got = (*client)->GetPeers(Context::Background(SteadyClock(clock)), {});
    if (!got) failure = got.error();
    ended = true;
  });
  clock.AwaitWaiting(1);  // the call's deadline
  clock.Advance(std::chrono::seconds(29));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a wrong end to show
  EXPECT_FALSE(ended);
  clock.Advance(std::chrono::seconds(1));
  call.join();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->Is(ErrDeadlineExceeded)) << failure->Text();
}

}  // namespace
}  // namespace vx::worker

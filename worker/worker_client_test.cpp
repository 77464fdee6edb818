#include <gtest/gtest.h>

#include "lib/connect/unary.h"
#include "lib/http/test_raw_server.h"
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

}  // namespace
}  // namespace vx::worker

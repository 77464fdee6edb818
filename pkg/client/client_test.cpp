#include "pkg/client/client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/http/server.h"
#include "lib/http/test_raw_server.h"
#include "pesk/clierr/clierr.h"
#include "pkg/tokenstore/tokenstore.h"

namespace vx::client {
namespace {

// A fake API that records what it received and answers from a table.
class FakeAPI {
 public:
  FakeAPI() {
    server_ = std::make_unique<http::Server>([this](const http::ServerRequest& r, http::ServerResponse& w) {
      std::lock_guard lk(mu_);
      seen_.push_back(r);
      auto it = answers_.find(r.method + " " + r.path);
      if (it == answers_.end()) {
        w.Text(404, R"({"error":"not found"})");
        w.headers.Set("Content-Type", "application/json");
        return;
      }
      w = it->second;
    });
    EXPECT_TRUE(server_->Listen({"127.0.0.1:0"}));
    url_ = "http://" + server_->Addresses().at(0);
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~FakeAPI() {
    (void)server_->Shutdown(Context::Background());
    thread_.join();
  }
  void Answer(const std::string& key, int status, std::string body, std::string ct = "application/json") {
    http::ServerResponse w;
    w.status = status;
    w.body = std::move(body);
    if (!ct.empty()) w.headers.Set("Content-Type", ct);
    std::lock_guard lk(mu_);
    answers_[key] = w;
  }
  http::ServerRequest Last() {
    std::lock_guard lk(mu_);
    return seen_.back();
  }
  size_t Count() {
    std::lock_guard lk(mu_);
    return seen_.size();
  }

  std::string url_;

 private:
  std::mutex mu_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::map<std::string, http::ServerResponse> answers_;
  std::vector<http::ServerRequest> seen_;
};

class MemoryStore : public TokenStore {
 public:
  Result<oauth2::Token> Token() override {
    ++reads;
    if (!token) return Fail(tokenstore::ErrNotFound);
    return *token;
  }
  Status Save(const oauth2::Token& t) override {
    token = t;
    ++saves;
    return Ok();
  }
  std::optional<oauth2::Token> token;
  int reads = 0, saves = 0;
};

oauth2::Token Tok(std::string access, std::string type = "") {
  oauth2::Token t;
  t.access_token = std::move(access);
  t.token_type = std::move(type);
  return t;
}

TEST(Client, BaseURLWithAndWithoutSlashAndEscapedSlug) {
  FakeAPI api;
  api.Answer("GET /v1/org/a b/c/workers", 200, R"({"workers":[]})");
  for (std::string base : {api.url_, api.url_ + "/"}) {
    auto c = NewWithToken(Context::Background(), Tok("t"), {WithAPIURL(base)});
    ASSERT_TRUE(c);
    auto r = (*c)->ListWorkersWithResponse(Context::Background(), "a b/c");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(api.Last().target, "/v1/org/a%20b%2Fc/workers");
    ASSERT_TRUE(r->JSON200);
    EXPECT_TRUE(r->JSON200->workers.empty());
  }
  auto req = NewListOrganizationsRequest("https://host/api");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "https://host/api/v1/org");
  auto q = NewListKubernetesClustersRequest("https://h/", "acme", {"ALL"});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->url, "https://h/v1/org/acme/resources/kubernetes/clusters?filter=ALL");
  auto body = NewCreateWorkerTokenRequest("https://h/", "acme", {"vx worker up"});
  ASSERT_TRUE(body);
  EXPECT_EQ(body->method, "POST");
  EXPECT_EQ(body->body, R"({"name":"vx worker up"})");
  EXPECT_EQ(body->headers.Get("Content-Type"), "application/json");
}

TEST(Client, ErrorStatusesBecomeErrors) {
  FakeAPI api;
  api.Answer("GET /v1/org", 401, R"({"error":"unauthorized"})");
  auto c = NewWithToken(Context::Background(), Tok("t"), {WithAPIURL(api.url_)});
  ASSERT_TRUE(c);
  auto r = (*c)->ListOrganizationsWithResponse(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), R"(Velmora Cloud API returned an error (code 401): {"error":"unauthorized"})");
  EXPECT_EQ(r.error().Status(), 401);
  const auto* hints = pesk::clierr::AsErr(r.error());
  ASSERT_NE(hints, nullptr);
  ASSERT_EQ(hints->Messages.size(), 1u);
  const auto* msg = dynamic_cast<const pesk::clierr::Msg*>(hints->Messages[0].get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->msgtype, pesk::clierr::kInfof);
  EXPECT_EQ(pesk::Sprintf(msg->Format, msg->Args), "To log in to Velmora Cloud, run: 'vx login'");
  auto nf = (*c)->GetOrganizationWithResponse(Context::Background(), "nope");
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().Text(), R"(Velmora Cloud API returned an error (code 404): {"error":"not found"})");
  ASSERT_NE(pesk::clierr::AsErr(nf.error()), nullptr);
  EXPECT_TRUE(pesk::clierr::AsErr(nf.error())->Messages.empty());
}

// An error answer of megabytes is quoted short in the error text.
TEST(Client, LongErrorBodiesAreQuotedShort) {
  FakeAPI api;
  api.Answer("GET /v1/org", 500, std::string(4 << 20, 'e'), "text/plain");
  auto c = NewWithToken(Context::Background(), Tok("t"), {WithAPIURL(api.url_)});
  ASSERT_TRUE(c);
  auto r = (*c)->ListOrganizationsWithResponse(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Velmora Cloud API returned an error (code 500): " + std::string(256, 'e') + "... (4194304 bytes)");
}

TEST(Client, DecodesOnlyDocumentedJSONAnswers) {
  FakeAPI api;
  auto c = NewWithToken(Context::Background(), Tok("t"), {WithAPIURL(api.url_)});
  ASSERT_TRUE(c);
  api.Answer("POST /v1/org/acme/service-account", 201, R"({"id":"1","name":"ci","token":"sa"})",
             "application/json; charset=utf-8");
  auto r = (*c)->CreateServiceAccountWithResponse(Context::Background(), "acme", {"ci"});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->JSON201);
  EXPECT_EQ(r->JSON201->token, "sa");
  EXPECT_EQ(api.Last().body, R"({"name":"ci"})");
  EXPECT_EQ(api.Last().headers.Get("Content-Type"), "application/json");

  api.Answer("POST /v1/org/acme/service-account", 201, R"({"id":"1","name":"ci","token":"sa"})", "text/plain");
  r = (*c)->CreateServiceAccountWithResponse(Context::Background(), "acme", {"ci"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->JSON201);
  api.Answer("POST /v1/org/acme/service-account", 200, R"({"id":"1","name":"ci","token":"sa"})");
  r = (*c)->CreateServiceAccountWithResponse(Context::Background(), "acme", {"ci"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->JSON201);  // 200 is not a documented status here
  api.Answer("GET /v1/org/acme/workers", 200, R"({"workers":"oops"})");
  auto bad = (*c)->ListWorkersWithResponse(Context::Background(), "acme");
  ASSERT_FALSE(bad);

  api.Answer("GET /v1/org/acme/admin/resources/aws-idc/organizations", 200, R"([{"id":"1","name":"a"}])");
  auto l = (*c)->AdminListAwsIdcOrgsWithResponse(Context::Background(), "acme");
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->JSON200);
  EXPECT_EQ(l->JSON200->at(0).name, "a");
  api.Answer("GET /v1/org/acme/admin/resources/aws-idc/organizations", 200,
             R"({"organizations":[{"id":"2","name":"b"}]})");
  l = (*c)->AdminListAwsIdcOrgsWithResponse(Context::Background(), "acme");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->JSON200->at(0).name, "b");
}

TEST(Client, AuthorizationHeaderAndTokenTypes) {
  FakeAPI api;
  api.Answer("GET /v1/org", 200, R"({"organizations":[]})");
  struct Case {
    std::string type, want;
  } cases[] = {{"", "Bearer"}, {"bearer", "Bearer"}, {"BEARER", "Bearer"},
               {"mac", "MAC"}, {"basic", "Basic"},   {"DPoP", "DPoP"}};
  for (const auto& k : cases) {
    auto store = std::make_shared<MemoryStore>();
    store->token = Tok("abc", k.type);
    auto c = New(Context::Background(), std::nullopt, {WithAPIURL(api.url_), WithTokenStore(store)});
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->ListOrganizations(Context::Background()));
    EXPECT_EQ(api.Last().headers.Get("Authorization"), k.want + " abc");
  }
}

TEST(Client, NotLoggedIn) {
  auto store = std::make_shared<MemoryStore>();
  auto c = New(Context::Background(), oidc::Config{}, {WithTokenStore(store)});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "auth token not found.\nTo get started with Velmora Cloud, please run: 'vx login'");
}

TEST(Client, StoreReadsAndTheTransportCache) {
  FakeAPI api;
  api.Answer("GET /v1/org", 200, R"({"organizations":[]})");
  auto store = std::make_shared<MemoryStore>();
  store->token = Tok("abc");  // no expiry: never expires
  auto plain = New(Context::Background(), std::nullopt, {WithAPIURL(api.url_), WithTokenStore(store)});
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->ListOrganizations(Context::Background()));
  ASSERT_TRUE((*plain)->ListOrganizations(Context::Background()));
  // New, then the first request; the transport's cache holds a token without
  // expiry for good.
  EXPECT_EQ(store->reads, 2);

  store->reads = 0;
  auto oauth = New(Context::Background(), oidc::Config{}, {WithAPIURL(api.url_), WithTokenStore(store)});
  ASSERT_TRUE(oauth);
  ASSERT_TRUE((*oauth)->ListOrganizations(Context::Background()));
  ASSERT_TRUE((*oauth)->ListOrganizations(Context::Background()));
  EXPECT_EQ(store->reads, 1);
  // A token without expiry is handed out as it is, never renewed or saved.
  EXPECT_EQ(store->saves, 0);
}

TEST(Client, ExpiringAndExpiredStoredTokens) {
  FakeAPI api;
  api.Answer("GET /v1/org", 200, R"({"organizations":[]})");
  auto store = std::make_shared<MemoryStore>();
  store->token = Tok("soon");
  store->token->expiry = std::chrono::system_clock::now() + std::chrono::seconds(5);
  auto c = New(Context::Background(), oidc::Config{}, {WithAPIURL(api.url_), WithTokenStore(store)});
  ASSERT_TRUE(c);
  auto r = (*c)->ListOrganizations(Context::Background());
  ASSERT_FALSE(r);  // the refresh through an empty configuration cannot succeed
  EXPECT_EQ(r.error().Text().rfind("Get \"" + api.url_ + "/v1/org\": ", 0), 0u) << r.error().Text();
  EXPECT_EQ(api.Count(), 0u);

  store->token->access_token = "old";
  store->token->expiry = std::chrono::system_clock::now() - std::chrono::hours(1);
  c = New(Context::Background(), oidc::Config{}, {WithAPIURL(api.url_), WithTokenStore(store)});
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->ListOrganizations(Context::Background()));
  EXPECT_EQ(api.Last().headers.Get("Authorization"), "Bearer old");  // sent unchanged
}

TEST(Client, MissingTokenAtRequestTimeGetsTheLoginHint) {
  FakeAPI api;
  auto store = std::make_shared<MemoryStore>();
  store->token = Tok("abc");
  auto c = New(Context::Background(), std::nullopt, {WithAPIURL(api.url_), WithTokenStore(store)});
  ASSERT_TRUE(c);
  store->token.reset();
  auto r = (*c)->ListOrganizations(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"" + api.url_ +
                                  "/v1/org\": auth token not found.\nTo get started with Velmora "
                                  "Cloud, please run: 'vx login'");
}

TEST(Client, ErrorAnswerWhoseBodyBreaksOff) {
  struct Case {
    const char* name;
    std::string answer;
    bool read_error;  // "reading error response body: ..." rather than the send error
  } cases[] = {
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"e",
       true},
      {"401 gets no log-in hint then", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 40\r\n\r\n{", true},
      {"200 stays a send error", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    http::RawAnswerServer raw(k.answer);
    ASSERT_FALSE(raw.url().empty());
    auto c = NewWithToken(Context::Background(), Tok("t"), {WithAPIURL(raw.url())});
    ASSERT_TRUE(c);
    auto r = (*c)->ListOrganizationsWithResponse(Context::Background());
    ASSERT_FALSE(r);
    const std::string want = k.read_error ? "reading error response body: " : "Get \"" + raw.url() + "/v1/org\": ";
    EXPECT_EQ(r.error().Text().rfind(want, 0), 0u) << r.error().Text();
    EXPECT_EQ(pesk::clierr::AsErr(r.error()), nullptr);
  }
}

TEST(Client, AStalledAPIEndsAtTheRequestTimeout) {
  http::StalledServer stalled;
  ASSERT_FALSE(stalled.url().empty());
  auto c = NewWithToken(Context::Background(), oauth2::Token{"tok", "Bearer"},
                        {WithAPIURL(stalled.url()), WithTimeout(std::chrono::milliseconds(300))});
  ASSERT_TRUE(c) << c.error().Text();
  auto t0 = std::chrono::steady_clock::now();
  auto resp = (*c)->ListWorkersWithResponse(Context::Background(), "acme");
  EXPECT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(RequestTimeout, SettingValues) {
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> want;
  } cases[] = {{"30", std::chrono::seconds(30)},
               {"0", std::chrono::seconds(0)},
               {"5s", std::nullopt},
               {"", std::nullopt},
               {"-1", std::nullopt},
               {"1.5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseRequestTimeout(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace vx::client

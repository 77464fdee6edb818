#include "lib/aws/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/aws/cloudformation.h"
#include "lib/aws/fake_transport_test.h"
#include "lib/aws/lambda.h"
#include "lib/aws/logs.h"
#include "lib/aws/organizations.h"
#include "lib/aws/protocol.h"
#include "lib/aws/rate_limiter.h"
#include "lib/aws/retry.h"
#include "lib/aws/s3.h"
#include "lib/aws/sigv4.h"
#include "lib/aws/ssoadmin.h"
#include "lib/aws/sts.h"
#include "lib/aws/timeutil.h"
#include "lib/base/files.h"

namespace vx::aws {
namespace {

using testing::Answer;
using testing::FakeTransport;

class ClientTest : public ::testing::Test {
 protected:
  Config MakeConfig() {
    Config c;
    c.region = "us-east-1";
    c.credentials =
        std::make_shared<StaticCredentialsProvider>(Credentials{"AKIDTEST", "secret", "session", std::nullopt, "test"});
    c.http = transport_;
    c.clock = &clock_;
    c.retry_quota = std::make_shared<RetryQuota>();
    return c;
  }
  std::vector<http::Response> script_;
  size_t next_ = 0;
  FakeClock clock_{*ParseIsoTime("2030-01-01T00:00:00Z")};
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>([this](const http::Request&) {
    if (next_ >= script_.size()) return Result<http::Response>(Answer(500, ""));
    http::Response r = script_[next_++];
    if (r.status == 0) return Result<http::Response>(Fail("connection reset by peer"));
    return Result<http::Response>(r);
  });
};

const char* kNoStack =
    "<ErrorResponse xmlns=\"http://cloudformation.amazonaws.com/doc/2010-05-15/\"><Error><Type>Sender</Type>"
    "<Code>ValidationError</Code><Message>Stack with id nope does not exist</Message></Error>"
    "<RequestId>req-1</RequestId></ErrorResponse>";
const char* kThrottled =
    "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded</Message></Error></ErrorResponse>";
const char* kStacks = R"(<DescribeStacksResponse><DescribeStacksResult><Stacks><member>
  <StackId>arn:aws:cloudformation:us-east-1:1:stack/app/x</StackId><StackName>app</StackName>
  <StackStatus>CREATE_COMPLETE</StackStatus><ChangeSetId>cs</ChangeSetId>
  <Outputs><member><OutputKey>RoleARN</OutputKey><OutputValue>arn:aws:iam::1:role/r</OutputValue></member></Outputs>
  <Parameters><member><ParameterKey>HandlerID</ParameterKey><ParameterValue>h</ParameterValue></member></Parameters>
  </member></Stacks></DescribeStacksResult></DescribeStacksResponse>)";

TEST_F(ClientTest, ServiceErrorsKeepCodeAndMessage) {
  script_ = {Answer(400, kNoStack)};
  cloudformation::Client cfn(MakeConfig());
  auto r = cfn.DescribeStacks(Context::Background(), {.StackName = "nope"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().FindCode(), "ValidationError");
  EXPECT_EQ(r.error().FindStatus(), 400);
  EXPECT_TRUE(IsErrorCode(r.error(), "ValidationError"));
  const ApiError* api = FindApiError(r.error());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->message, "Stack with id nope does not exist");
  EXPECT_EQ(api->request_id, "req-1");
  EXPECT_EQ(r.error().Text(),
            "An error occurred (ValidationError) when calling the DescribeStacks operation: Stack with id nope does "
            "not exist");
  EXPECT_EQ(transport_->Requests().size(), 1u);  // not retried
}

TEST_F(ClientTest, RetriesThrottlingServerErrorsAndNetworkFailures) {
  script_ = {Answer(400, kThrottled), Answer(503, ""), Answer(200, kStacks)};
  cloudformation::Client cfn(MakeConfig());
  auto r = cfn.DescribeStacks(Context::Background(), {.StackName = "app"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(transport_->Requests().size(), 3u);
  EXPECT_EQ(clock_.Sleeps().size(), 2u);
  for (size_t i = 0; i < clock_.Sleeps().size(); ++i) EXPECT_LE(clock_.Sleeps()[i], std::chrono::seconds(2 << i));
  // Each attempt is signed afresh.
  for (const auto& req : transport_->Requests()) EXPECT_NE(req.headers.Get("authorization"), "");

  next_ = 0;
  script_ = {http::Response{}, http::Response{}, http::Response{}};
  auto n = cfn.DescribeStacks(Context::Background(), {.StackName = "app"});
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().Text().find("connection reset"), std::string::npos);
  EXPECT_EQ(transport_->Requests().size(), 6u);  // three attempts at most
}

TEST_F(ClientTest, RetryHonoursCancellation) {
  script_ = {Answer(500, ""), Answer(200, kStacks)};
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  cloudformation::Client cfn(MakeConfig());
  auto r = cfn.DescribeStacks(ctx, {.StackName = "app"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled));
}

TEST_F(ClientTest, BackoffFollowsTheStandardMode) {
  using std::chrono::milliseconds;
  struct Case {
    int attempt;
    bool throttling;
    double random;
    std::chrono::nanoseconds want;
  } cases[] = {
      {1, true, 0.0, milliseconds(0)},      {1, true, 0.5, milliseconds(500)},    {2, true, 0.5, milliseconds(1000)},
      {3, true, 1.0, milliseconds(4000)},   {1, false, 0.5, milliseconds(25)},    {1, false, 1.0, milliseconds(50)},
      {2, false, 1.0, milliseconds(100)},   {5, false, 1.0, milliseconds(800)},   {10, true, 0.99, milliseconds(19800)},
      {30, true, 1.0, milliseconds(20000)}, {9, false, 1.0, milliseconds(12800)}, {10, false, 1.0, milliseconds(20000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(RetryBackoff(c.attempt, c.throttling, c.random)), c.want)
        << c.attempt << " " << c.throttling << " " << c.random;
}

TEST_F(ClientTest, RetryQuotaCosts) {
  struct Case {
    bool throttling;
    int cost;     // of one retry
    int retries;  // a full quota allows
  } cases[] = {{true, 5, 100}, {false, 14, 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throttling);
    RetryQuota q;
    EXPECT_EQ(q.Acquire(c.throttling), c.cost);
    int n = 1;
    while (q.Acquire(c.throttling)) ++n;
    EXPECT_EQ(n, c.retries);
    EXPECT_EQ(q.Available(), RetryQuota::kCapacity - c.retries * c.cost);
  }
  RetryQuota q;
  while (q.Acquire(true)) {
  }
  q.Release(14);
  EXPECT_EQ(q.Available(), 14);
  EXPECT_EQ(q.Acquire(false), 14);
  EXPECT_FALSE(q.Acquire(false));
  q.Release(0);  // a first-try success adds one
  EXPECT_EQ(q.Available(), 1);

  RetryQuota full;
  full.Release(0);
  EXPECT_EQ(full.Available(), RetryQuota::kCapacity);
}

TEST_F(ClientTest, WaitsUseTheInjectedRandomAndTheServiceRetryAfter) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  FakeRandom random({0.25});
  struct Case {
    const char* name;
    std::vector<http::Response> script;
    std::vector<std::chrono::nanoseconds> sleeps;
  } cases[] = {
      {"throttling",
       {Answer(400, kThrottled), Answer(400, kThrottled), Answer(200, kStacks)},
       {milliseconds(250), milliseconds(500)}},
      {"429 is throttling", {Answer(429, ""), Answer(200, kStacks)}, {milliseconds(250)}},
      {"transient", {Answer(503, ""), Answer(502, ""), Answer(200, kStacks)}, {microseconds(12500), milliseconds(25)}},
      {"network", {http::Response{}, Answer(200, kStacks)}, {microseconds(12500)}},
      {"retry-after", {Answer(503, "", {{"x-amz-retry-after", "1500"}}), Answer(200, kStacks)}, {milliseconds(1500)}},
      {"retry-after capped at the backoff and five seconds",
       {Answer(400, kThrottled, {{"x-amz-retry-after", "600000"}}), Answer(200, kStacks)},
       {milliseconds(5250)}},
      {"retry-after shorter than the backoff",
       {Answer(400, kThrottled, {{"x-amz-retry-after", "100"}}), Answer(200, kStacks)},
       {milliseconds(250)}},
      {"retry-after zero",
       {Answer(503, "", {{"x-amz-retry-after", "0"}}), Answer(200, kStacks)},
       {microseconds(12500)}},
      {"retry-after negative",
       {Answer(503, "", {{"x-amz-retry-after", "-2000"}}), Answer(200, kStacks)},
       {microseconds(12500)}},
      {"retry-after malformed",
       {Answer(503, "", {{"x-amz-retry-after", "soon"}}), Answer(200, kStacks)},
       {microseconds(12500)}},
  };
  for (auto& c : cases) {
    FakeClock clock(*ParseIsoTime("2030-01-01T00:00:00Z"));
    script_ = c.script;
    next_ = 0;
    Config cfg = MakeConfig();
    cfg.clock = &clock;
    cfg.random = &random;
    auto r = cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "app"});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.name;
  }
}

TEST_F(ClientTest, QuotaIsChargedPerRetryAndRepaidOnSuccess) {
  Config cfg = MakeConfig();
  cloudformation::Client cfn(cfg);
  script_ = {http::Response{}, Answer(200, kStacks)};
  ASSERT_TRUE(cfn.DescribeStacks(Context::Background(), {.StackName = "app"}));
  EXPECT_EQ(cfg.retry_quota->Available(), 500);  // 14 taken for the network retry, 14 given back
  next_ = 0;
  script_ = {http::Response{}, http::Response{}, http::Response{}};
  ASSERT_FALSE(cfn.DescribeStacks(Context::Background(), {.StackName = "app"}));
  EXPECT_EQ(cfg.retry_quota->Available(), 472);  // two retries, no success
  next_ = 0;
  script_ = {Answer(200, kStacks)};
  ASSERT_TRUE(cfn.DescribeStacks(Context::Background(), {.StackName = "app"}));
  EXPECT_EQ(cfg.retry_quota->Available(), 473);
}

// Virtual time whose sleepers block until the test moves the time past
// their wait or their context ends, so a waiter can be watched while it waits.
class SteppedClock : public Clock {
 public:
  explicit SteppedClock(std::chrono::system_clock::time_point start) : now_(start) {}
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  Status Sleep(const Context& ctx, Duration d) override {
    int cb = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    sleeps_.push_back(d);
    cv_.notify_all();
    auto until = now_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    cv_.wait(lk, [&] { return now_ >= until || ctx.Done(); });
    lk.unlock();
    ctx.RemoveCallback(cb);
    return ctx.Err();
  }
  void Advance(Duration d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    cv_.notify_all();
  }
  // Waits (in real time, at most `limit`) until `n` sleeps have begun.
  bool AwaitSleeps(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return sleeps_.size() >= n; });
  }
  std::vector<Duration> Sleeps() const {
    std::lock_guard lk(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::system_clock::time_point now_;
  std::vector<Duration> sleeps_;
};

// A request waiting for a token at a low rate goes as soon as the rate rises,
// not at the end of the wait it worked out first.
TEST(ClientRateLimiterTest, AWaiterWakesWhenTheFillRateChanges) {
  SteppedClock clock(*ParseIsoTime("2030-01-01T00:00:00Z"));
  ClientRateLimiter limiter(&clock);
  for (int i = 0; i < 10; ++i) {  // one request a second
    limiter.Update(false);
    clock.Advance(std::chrono::seconds(1));
  }
  limiter.Update(true);
  const double throttled_rate = limiter.FillRate();
  ASSERT_GT(throttled_rate, 0);
  ASSERT_LT(throttled_rate, 1);

  auto start = clock.Now();
  std::chrono::system_clock::time_point got{};
  std::thread waiter([&] {
    EXPECT_TRUE(limiter.Acquire(Context::Background()));
    got = clock.Now();
  });
  ASSERT_TRUE(clock.AwaitSleeps(1, std::chrono::seconds(5)));
  const auto first_wait = clock.Sleeps().at(0);
  EXPECT_GT(first_wait, std::chrono::seconds(1));
  // Half a second later an answer raises the rate: the waiter works its wait
  // out again, from the new rate.
  clock.Advance(std::chrono::milliseconds(500));
  limiter.Update(false);
  ASSERT_GT(limiter.FillRate(), throttled_rate);
  bool woke = clock.AwaitSleeps(2, std::chrono::seconds(5));
  clock.Advance(woke ? clock.Sleeps().at(1) : first_wait);
  waiter.join();
  ASSERT_TRUE(woke) << "the waiter slept on for its first wait";
  EXPECT_LT(clock.Sleeps().at(1), first_wait - std::chrono::milliseconds(500));
  EXPECT_LT(got - start, first_wait);
}

TEST_F(ClientTest, AdaptiveModeSlowsDownAfterThrottling) {
  ClientRateLimiter limiter(&clock_);
  // Ten requests a second, all answered.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(limiter.Acquire(Context::Background()));
    limiter.Update(false);
    clock_.Advance(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(limiter.FillRate(), 0);  // no limit before the first throttling
  limiter.Update(true);
  double cut = limiter.FillRate();
  EXPECT_GT(cut, 0.5);
  EXPECT_LT(cut, 10 * 0.7 + 0.01);
  // A burst now waits for tokens.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.Acquire(Context::Background()));
  ASSERT_FALSE(clock_.Sleeps().empty());
  // Successes bring the rate back up over time.
  for (int i = 0; i < 50; ++i) {
    clock_.Advance(std::chrono::milliseconds(200));
    limiter.Update(false);
  }
  EXPECT_GT(limiter.FillRate(), cut);

  // Through the client: a throttled call enables the limiter.
  Config cfg = MakeConfig();
  cfg.rate_limiter = std::make_shared<ClientRateLimiter>(&clock_);
  next_ = 0;
  script_ = {Answer(400, kThrottled), Answer(200, kStacks)};
  ASSERT_TRUE(cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "app"}));
  EXPECT_GE(cfg.rate_limiter->FillRate(), 0.5);
}

// A configured endpoint's path prefixes the operation's, as the AWS CLI
// sends it: "/" of a query call is the prefix itself.
TEST_F(ClientTest, ConfiguredEndpointPath) {
  struct Case {
    const char* endpoint;
    const char* query_url;   // CloudFormation DescribeStacks
    const char* lambda_url;  // Lambda Invoke
  } cases[] = {
      {"http://h:1/prefix", "http://h:1/prefix", "http://h:1/prefix/2015-03-31/functions/f/invocations"},
      {"http://h:1/prefix/", "http://h:1/prefix/", "http://h:1/prefix/2015-03-31/functions/f/invocations"},
      {"http://h:1", "http://h:1/", "http://h:1/2015-03-31/functions/f/invocations"},
      {"http://h:1/", "http://h:1/", "http://h:1/2015-03-31/functions/f/invocations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Config cfg = MakeConfig();
    cfg.endpoint_url = c.endpoint;
    next_ = 0;
    script_ = {Answer(200, kStacks), Answer(200, "{}")};
    ASSERT_TRUE(cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "app"}));
    ASSERT_TRUE(lambda::Client(cfg).Invoke(Context::Background(), {"f", "RequestResponse", "", "{}", ""}));
    auto reqs = transport_->Requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[reqs.size() - 2].url, c.query_url);
    EXPECT_EQ(reqs.back().url, c.lambda_url);
  }
}

TEST_F(ClientTest, DescribeStacksDecodesAndEncodesTheRequest) {
  script_ = {Answer(200, kStacks)};
  cloudformation::Client cfn(MakeConfig());
  auto r = cfn.DescribeStacks(Context::Background(), {.StackName = "app"});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Stacks.size(), 1u);
  EXPECT_EQ(r->Stacks[0].StackStatus, "CREATE_COMPLETE");
  EXPECT_EQ(r->Stacks[0].Outputs.at(0).OutputKey, "RoleARN");
  EXPECT_EQ(r->Stacks[0].Parameters.at(0).ParameterValue, "h");
  auto req = transport_->Requests().at(0);
  EXPECT_EQ(req.body, "Action=DescribeStacks&Version=2010-05-15&StackName=app");
  EXPECT_EQ(req.url, "https://cloudformation.us-east-1.amazonaws.com/");
  EXPECT_NE(req.headers.Get("authorization").find("/us-east-1/cloudformation/aws4_request"), std::string::npos);
}

TEST_F(ClientTest, CreateChangeSetEncodesListsAndFlags) {
  script_ = {Answer(200,
                    "<CreateChangeSetResponse><CreateChangeSetResult><Id>arn:cs</Id><StackId>arn:st</StackId>"
                    "</CreateChangeSetResult></CreateChangeSetResponse>")};
  cloudformation::Client cfn(MakeConfig());
  cloudformation::CreateChangeSetInput in;
  in.StackName = "s";
  in.ChangeSetName = "s-1";
  in.ChangeSetType = "CREATE";
  in.TemplateBody = "Resources: {}\n";
  in.Parameters = {{.ParameterKey = "A", .ParameterValue = "1"}, {.ParameterKey = "B", .UsePreviousValue = true}};
  in.Tags = {{"k", "v"}};
  in.Capabilities = {"CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"};
  in.IncludeNestedStacks = true;
  auto r = cfn.CreateChangeSet(Context::Background(), in);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Id, "arn:cs");
  const std::string body = transport_->Requests().at(0).body;
  for (const char* want : {"Parameters.member.1.ParameterKey=A", "Parameters.member.1.ParameterValue=1",
                           "Parameters.member.2.UsePreviousValue=true", "Tags.member.1.Key=k",
                           "Capabilities.member.2=CAPABILITY_AUTO_EXPAND", "IncludeNestedStacks=true",
                           "TemplateBody=Resources%3A%20%7B%7D%0A"})
    EXPECT_NE(body.find(want), std::string::npos) << want << " in " << body;
  EXPECT_EQ(body.find("RoleARN"), std::string::npos);
}

TEST_F(ClientTest, DescribeChangeSetFollowsPages) {
  auto page = [](const char* id, const char* token) {
    std::string t = token[0] ? std::string("<NextToken>") + token + "</NextToken>" : "";
    return Answer(200,
                  std::string("<DescribeChangeSetResponse><DescribeChangeSetResult><Status>CREATE_COMPLETE</Status>"
                              "<Changes><member><Type>Resource</Type><ResourceChange><Action>Add</Action>"
                              "<LogicalResourceId>") +
                      id + "</LogicalResourceId></ResourceChange></member></Changes>" + t +
                      "</DescribeChangeSetResult></DescribeChangeSetResponse>");
  };
  script_ = {page("A", "t1"), page("B", "t2"), page("C", "")};
  cloudformation::Client cfn(MakeConfig());
  auto all = cfn.DescribeChangeSet(Context::Background(), {.ChangeSetName = "cs", .StackName = "s"});
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->Changes.size(), 3u);
  EXPECT_EQ(all->Changes[2].ResourceChange.LogicalResourceId, "C");
  EXPECT_EQ(all->NextToken, "");
  EXPECT_NE(transport_->Requests()[1].body.find("NextToken=t1"), std::string::npos);

  next_ = 0;
  auto one = cfn.DescribeChangeSet(Context::Background(), {.ChangeSetName = "cs", .NextToken = "t0"});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Changes.size(), 1u);
  EXPECT_EQ(one->NextToken, "t1");
  EXPECT_EQ(transport_->Requests().back().body.find("StackName"), std::string::npos);
}

TEST_F(ClientTest, HostileAnswersGiveClearErrors) {
  struct Case {
    int status;
    std::string body;
    const char* want;
  } cases[] = {
      {200, "not xml at all <", "malformed XML"},
      {200, "<Other/>", "unexpected root element <Other>"},
      {200, std::string(100000, '<'), "malformed XML"},
      {200,
       "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><Parameters><member>"
       "<UsePreviousValue>maybe</UsePreviousValue></member></Parameters></member></Stacks>"
       "</DescribeStacksResult></DescribeStacksResponse>",
       "UsePreviousValue: not a boolean"},
      {400, "<<garbage", "(BadRequest) when calling the DescribeStacks operation"},
  };
  cloudformation::Client cfn(MakeConfig());
  for (const auto& c : cases) {
    next_ = 0;
    script_ = {Answer(c.status, c.body)};
    auto r = cfn.DescribeStacks(Context::Background(), {.StackName = "x"});
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
}

TEST_F(ClientTest, JsonProtocolTargetsTypesAndErrors) {
  Config cfg = MakeConfig();
  script_ = {Answer(200, R"({"Instances":[{"InstanceArn":"arn:i","IdentityStoreId":"d-1"}]})")};
  auto ok = ssoadmin::Client(cfg).ListInstances(Context::Background());
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(ok->Instances.size(), 1u);
  EXPECT_EQ(ok->Instances[0].IdentityStoreId, "d-1");
  auto req = transport_->Requests().at(0);
  EXPECT_EQ(req.headers.Get("x-amz-target"), "SWBExternalService.ListInstances");
  EXPECT_EQ(req.headers.Get("content-type"), "application/x-amz-json-1.1");
  EXPECT_EQ(req.url, "https://sso.us-east-1.amazonaws.com/");
  EXPECT_NE(req.headers.Get("authorization").find("/us-east-1/sso/aws4_request"), std::string::npos);

  struct Case {
    http::Response resp;
    const char* want_code;
    const char* want_text;
  } cases[] = {
      {Answer(200, R"({"Instances":"nope"})"), "", "Instances: expected a list"},
      {Answer(200, R"({"Instances":[{"InstanceArn":5}]})"), "", "Instances[0].InstanceArn: expected a string"},
      {Answer(200, "[]"), "", "expected a JSON object"},
      {Answer(200, "{\"Instances\":[{"), "", "malformed JSON"},
      {Answer(400, R"({"__type":"com.amazonaws.swbexternalservice#AccessDeniedException","Message":"no"})"),
       "AccessDeniedException", "no"},
      {Answer(400, R"({"message":"slow down"})", {{"x-amzn-errortype", "ThrottlingException:http://x"}}),
       "ThrottlingException", "slow down"},
  };
  for (const auto& c : cases) {
    next_ = 0;
    script_ = {c.resp, c.resp, c.resp};
    auto r = ssoadmin::Client(cfg).ListInstances(Context::Background());
    ASSERT_FALSE(r) << c.resp.body;
    EXPECT_EQ(r.error().FindCode(), c.want_code);
    EXPECT_NE(r.error().Text().find(c.want_text), std::string::npos) << r.error().Text();
  }
}

TEST_F(ClientTest, OrganizationsIsGlobal) {
  Config cfg = MakeConfig();
  cfg.region = "eu-west-1";
  script_ = {Answer(200, R"({"Organization":{"Id":"o-1","MasterAccountId":"111"}})"),
             Answer(200, R"({"Account":{"Id":"111","Name":"Management","JoinedTimestamp":1.7e9}})")};
  organizations::Client org(cfg);
  auto o = org.DescribeOrganization(Context::Background());
  ASSERT_TRUE(o) << o.error().Text();
  auto a = org.DescribeAccount(Context::Background(), {o->Organization.MasterAccountId});
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Account.Name, "Management");
  auto reqs = transport_->Requests();
  EXPECT_EQ(reqs[0].url, "https://organizations.us-east-1.amazonaws.com/");
  EXPECT_NE(reqs[0].headers.Get("authorization").find("/us-east-1/organizations/"), std::string::npos);
  EXPECT_EQ(reqs[1].body, R"({"AccountId":"111"})");
}

TEST_F(ClientTest, LambdaInvokeReadsFunctionErrorAndLogTail) {
  script_ = {
      Answer(200, R"({"errorMessage":"boom"})", {{"x-amz-function-error", "Unhandled"}, {"x-amz-log-result", "bG9n"}})};
  lambda::Client l(MakeConfig());
  auto r = l.Invoke(Context::Background(), {"vx-handler-a", "RequestResponse", "Tail", R"({"type":"describe"})", ""});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->FunctionError, "Unhandled");
  EXPECT_EQ(r->LogResult, "bG9n");
  EXPECT_EQ(r->Payload, R"({"errorMessage":"boom"})");
  auto req = transport_->Requests().at(0);
  EXPECT_EQ(req.url, "https://lambda.us-east-1.amazonaws.com/2015-03-31/functions/vx-handler-a/invocations");
  EXPECT_EQ(req.headers.Get("x-amz-log-type"), "Tail");
  EXPECT_EQ(req.headers.Get("x-amz-invocation-type"), "RequestResponse");

  next_ = 0;
  script_ = {Answer(404, R"({"Type":"User","Message":"Function not found: x"})",
                    {{"x-amzn-errortype", "ResourceNotFoundException"}})};
  auto nf = l.Invoke(Context::Background(), {"x", "RequestResponse", "", "{}", ""});
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().FindCode(), "ResourceNotFoundException");
}

// A download lands in its file through a temporary file of its own: a link
// planted where a temporary file used to be named is never written through.
TEST_F(ClientTest, S3DownloadNeverWritesThroughAPlantedTemporaryFile) {
  auto dir = std::filesystem::temp_directory_path() / ("vx-s3-download-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "object.bin").string();
  ASSERT_TRUE(WriteFileAtomic((dir / "victim").string(), "kept", LinkMode::kFollow));
  std::filesystem::create_symlink(dir / "victim", target + ".tmp-" + std::to_string(getpid()));
  script_ = {Answer(200, "downloaded")};
  auto got = s3::Client(MakeConfig()).GetObjectToFile(Context::Background(), {"bucket", "object.bin"}, target);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*ReadFile(target), "downloaded");
  EXPECT_EQ(*ReadFile((dir / "victim").string()), "kept");
  std::filesystem::remove_all(dir);
}

TEST_F(ClientTest, S3AddressingAndNotFound) {
  Config cfg = MakeConfig();
  s3::Client virt(cfg);
  EXPECT_EQ(*virt.ObjectUrl("bucket", "a b/c.zip"), "https://bucket.s3.us-east-1.amazonaws.com/a%20b/c.zip");
  EXPECT_EQ(*virt.ObjectUrl("Bad_Bucket", "k"), "https://s3.us-east-1.amazonaws.com/Bad_Bucket/k");
  EXPECT_EQ(*s3::Client(cfg, {.UsePathStyle = true}).ObjectUrl("bucket", "k"),
            "https://s3.us-east-1.amazonaws.com/bucket/k");
  cfg.endpoint_url = "http://127.0.0.1:4569";
  EXPECT_EQ(*s3::Client(cfg).ObjectUrl("bucket", "k"), "http://127.0.0.1:4569/bucket/k");
  EXPECT_EQ(s3::VirtualHostedUrl("b", "eu-west-1", "v1/x.json"), "https://b.s3.eu-west-1.amazonaws.com/v1/x.json");

  script_ = {Answer(404, "")};
  auto h = virt.HeadObject(Context::Background(), {"bucket", "missing"});
  ASSERT_FALSE(h);
  EXPECT_TRUE(s3::IsNotFound(h.error()));
  EXPECT_EQ(h.error().FindStatus(), 404);
  auto req = transport_->Requests().at(0);
  EXPECT_EQ(req.method, "HEAD");
  EXPECT_EQ(req.headers.Get("x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  next_ = 0;
  script_ = {Answer(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>")};
  auto d = virt.HeadObject(Context::Background(), {"bucket", "k"});
  ASSERT_FALSE(d);
  EXPECT_FALSE(s3::IsNotFound(d.error()));
  EXPECT_EQ(d.error().FindCode(), "AccessDenied");
}

TEST_F(ClientTest, PresignedUrlCarriesTokenAndNoSecret) {
  s3::Client c(MakeConfig());
  auto url = c.PresignGetObject(Context::Background(), {"bucket", "v1alpha1/t.json", std::chrono::hours(1)});
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_TRUE(url->starts_with("https://bucket.s3.us-east-1.amazonaws.com/v1alpha1/t.json?")) << *url;
  EXPECT_NE(url->find("X-Amz-Expires=3600"), std::string::npos);
  EXPECT_NE(url->find("X-Amz-Security-Token=session"), std::string::npos);
  EXPECT_NE(url->find("X-Amz-Signature="), std::string::npos);
  EXPECT_EQ(url->find("secret"), std::string::npos);
  EXPECT_TRUE(transport_->Requests().empty());
}

TEST_F(ClientTest, StsCallerIdentity) {
  script_ = {Answer(200,
                    "<GetCallerIdentityResponse><GetCallerIdentityResult><Arn>arn:aws:iam::123456789012:user/u"
                    "</Arn><UserId>AID</UserId><Account>123456789012</Account></GetCallerIdentityResult>"
                    "</GetCallerIdentityResponse>")};
  auto id = sts::Client(MakeConfig()).GetCallerIdentity(Context::Background());
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->Account, "123456789012");
  next_ = 0;
  script_ = {Answer(403,
                    "<ErrorResponse><Error><Code>ExpiredToken</Code><Message>The security token included in "
                    "the request is expired</Message></Error></ErrorResponse>")};
  auto exp = sts::Client(MakeConfig()).GetCallerIdentity(Context::Background());
  ASSERT_FALSE(exp);
  EXPECT_EQ(exp.error().FindCode(), "ExpiredToken");
}

TEST_F(ClientTest, DiagnosticsAndErrorsCarryNoSecrets) {
  Config cfg = MakeConfig();
  std::vector<std::string> lines;
  cfg.debug = [&](const std::string& l) { lines.push_back(l); };
  script_ = {http::Response{}, Answer(503, ""), Answer(400, kNoStack)};
  auto r = cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "x"});
  ASSERT_FALSE(r);
  ASSERT_EQ(lines.size(), 3u);
  std::string sig = transport_->Requests().back().headers.Get("authorization");
  sig = sig.substr(sig.find("Signature=") + 10);
  for (const std::string& text : {lines[0], lines[1], lines[2], r.error().Text()}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("session"), std::string::npos) << text;
    EXPECT_EQ(text.find(sig), std::string::npos) << text;
  }
}

TEST_F(ClientTest, ClockSkewIsLearntFromTheServiceAndRetried) {
  // Our clock says 2030-01-01; the service says an hour later.
  script_ = {Answer(403,
                    "<ErrorResponse><Error><Code>SignatureDoesNotMatch</Code><Message>Signature expired"
                    "</Message></Error></ErrorResponse>",
                    {{"date", "Tue, 01 Jan 2030 01:00:00 GMT"}}),
             Answer(200, kStacks)};
  Config cfg = MakeConfig();
  cloudformation::Client cfn(cfg);
  auto r = cfn.DescribeStacks(Context::Background(), {.StackName = "app"});
  ASSERT_TRUE(r) << r.error().Text();
  auto reqs = transport_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers.Get("x-amz-date"), "20300101T000000Z");
  // The retry is dated by the service's clock, after the random backoff slept.
  ASSERT_EQ(clock_.Sleeps().size(), 1u);
  auto retried_at = *ParseIsoTime("2030-01-01T01:00:00Z") +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_.Sleeps()[0]);
  EXPECT_EQ(reqs[1].headers.Get("x-amz-date"), AmzDate(retried_at));
  // A signature refused without skew is not retried.
  next_ = 0;
  script_ = {Answer(403, "<ErrorResponse><Error><Code>SignatureDoesNotMatch</Code></Error></ErrorResponse>",
                    {{"date", "Tue, 01 Jan 2030 01:00:00 GMT"}})};
  auto again = cfn.DescribeStacks(Context::Background(), {.StackName = "app"});
  ASSERT_FALSE(again);
  EXPECT_EQ(transport_->Requests().size(), 3u);
}

TEST_F(ClientTest, MissingRegionOrCredentials) {
  Config cfg = MakeConfig();
  cfg.region.clear();
  auto r = cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("missing AWS region"), std::string::npos);
  cfg = MakeConfig();
  cfg.credentials = nullptr;
  auto c = cloudformation::Client(cfg).DescribeStacks(Context::Background(), {.StackName = "x"});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrNoCredentials));
  EXPECT_TRUE(transport_->Requests().empty());
}

}  // namespace
}  // namespace vx::aws

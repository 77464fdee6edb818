#include "worker/token.h"

#include <gtest/gtest.h>

#include "worker/log_capture_test.h"

namespace vx::worker {
namespace {

struct FakeTokenAPI : WorkerTokenAPI {
  std::vector<WorkerToken> tokens;
  std::vector<std::string>* calls;
  Result<std::vector<WorkerToken>> ListWorkerTokens(const Context&) override {
    calls->push_back("list");
    return tokens;
  }
  Result<std::string> CreateWorkerToken(const Context&, const std::string& name) override {
    calls->push_back("create " + name);
    return std::string("created-secret");
  }
  Result<std::string> RegenerateWorkerToken(const Context&, const std::string& id) override {
    calls->push_back("regenerate " + id);
    return std::string("regenerated-secret");
  }
};

TokenOptions Command(std::string token, std::string runtime) { return {token, runtime, "https://api.example"}; }

TEST(FetchWorkerToken, Cases) {
  struct Case {
    std::string name, token, runtime;
    std::vector<WorkerToken> existing;
    std::string want_token, want_error;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"supplied token, no REST call", "given", "kubernetes", {}, "given", "", {}},
      {"supplied token with local runtime", "given", "local", {}, "given", "", {}},
      {"no token outside local",
       "",
       "Local",
       {},
       "",
       "the WORKER_TOKEN environment variable is not set. You can obtain a worker token from the Velmora Cloud "
       "dashboard.",
       {}},
      {"first matching token is regenerated",
       "",
       "local",
       {{"t0", "other"}, {"t1", "vx worker up"}, {"t2", "vx worker up"}},
       "regenerated-secret",
       "",
       {"list", "regenerate t1"}},
      {"none matching: created",
       "",
       "local",
       {{"t0", "vx worker up "}},
       "created-secret",
       "",
       {"list", "create vx worker up"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    WorkerTokenAPIFactory factory = [&](const Context&, const std::string&) -> Result<std::unique_ptr<WorkerTokenAPI>> {
      auto api = std::make_unique<FakeTokenAPI>();
      api->tokens = c.existing;
      api->calls = &calls;
      return std::unique_ptr<WorkerTokenAPI>(std::move(api));
    };
    LogCapture logs;
    auto got = fetchWorkerToken(Context::Background(), Command(c.token, c.runtime), factory);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want_token) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.name;
    }
    EXPECT_EQ(calls, c.want_calls) << c.name;
    if (!c.token.empty()) {
      EXPECT_EQ(logs.Messages(), std::vector<std::string>{"Using supplied worker token"});
    }
    for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  }
}

TEST(FetchWorkerToken, APIFailureEndsTheCommand) {
  WorkerTokenAPIFactory factory = [](const Context&, const std::string&) -> Result<std::unique_ptr<WorkerTokenAPI>> {
    return Fail("auth token not found");
  };
  auto got = fetchWorkerToken(Context::Background(), Command("", "local"), factory);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "auth token not found");
}

}  // namespace
}  // namespace vx::worker

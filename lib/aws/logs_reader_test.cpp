#include "lib/aws/logs_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/aws/fake_transport_test.h"
#include "lib/aws/retry.h"

namespace vx::aws::logs {
namespace {

using aws::testing::Answer;
using aws::testing::FakeTransport;

TEST(LogsTime, Forms) {
  TimePoint now = *ParseIsoTime("2024-05-01T12:00:00Z");
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"now", "2024-05-01T12:00:00Z"},
      {"-5m", "2024-05-01T11:55:00Z"},
      {"5m", "2024-05-01T11:55:00Z"},
      {"-1h30m", "2024-05-01T10:30:00Z"},
      {"-90s", "2024-05-01T11:58:30Z"},
      {"-2d", "2024-04-29T12:00:00Z"},
      {"-1.5h", "2024-05-01T10:30:00Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 09:15:00", "2024-05-01T09:15:00Z"},
      {"2024-04-30", "2024-04-30T00:00:00Z"},
      {"1714557600", "2024-05-01T10:00:00Z"},
      {"1714557600000", "2024-05-01T10:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.in, now);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(FormatIsoTime(*t), c.want) << c.in;
  }
  for (const char* bad : {"", "yesterday", "-5x", "-", "2024-13-01", "2024-05-01T25:00:00Z", "--5m", "5m3"}) {
    auto t = ParseTime(bad, now);
    EXPECT_FALSE(t) << bad;
  }
}

TEST(LogsFormat, PrettyAndPlain) {
  FilteredLogEvent e{"2024/05/01/[$LATEST]abc", 1714557600123, "START RequestId: 1\n", 0, "id"};
  EXPECT_EQ(FormatEvent(e, {.pretty = true}),
            "[2024-05-01T10:00:00.123Z] (2024/05/01/[$LATEST]abc) START RequestId: 1\n");
  EXPECT_EQ(FormatEvent(e, {}), "START RequestId: 1\n");
  EXPECT_EQ(FormatEvent(e, {.pretty = true, .color = true}),
            "[\x1b[90m2024-05-01T10:00:00.123Z\x1b[0m] (\x1b[36m2024/05/01/[$LATEST]abc\x1b[0m) START RequestId: 1\n");
}

class ReaderTest : public ::testing::Test {
 protected:
  Config MakeConfig() {
    Config c;
    c.region = "eu-west-1";
    c.credentials = std::make_shared<StaticCredentialsProvider>(Credentials{"A", "s", "", std::nullopt, "t"});
    c.http = transport_;
    c.clock = &clock_;
    c.retry_quota = std::make_shared<RetryQuota>();
    return c;
  }
  static ReaderOptions Opts(std::string group, bool pretty = true) {
    ReaderOptions o;
    o.LogGroupName = std::move(group);
    o.Pretty = pretty;
    return o;
  }
  static std::string Event(const char* id, int64_t ts, const char* msg) {
    return nlohmann::json{{"eventId", id}, {"timestamp", ts}, {"message", msg}, {"logStreamName", "s"}}.dump();
  }
  FakeClock clock_{FromUnixMillis(1000000)};
  std::function<Result<http::Response>(const http::Request&)> handler_;
  std::shared_ptr<FakeTransport> transport_ =
      std::make_shared<FakeTransport>([this](const http::Request& r) { return handler_(r); });
};

TEST_F(ReaderTest, GetFollowsPagesWithinTheWindow) {
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["logGroupName"], "/aws/lambda/h");
    EXPECT_EQ(body["startTime"], 1000);
    EXPECT_EQ(body["endTime"], 2000);
    EXPECT_FALSE(body.contains("filterPattern"));
    if (!body.contains("nextToken"))
      return Answer(200, "{\"events\":[" + Event("a", 1100, "one") + "],\"nextToken\":\"p2\"}");
    return Answer(200, "{\"events\":[" + Event("b", 1200, "two") + "]}");
  };
  std::ostringstream out;
  Reader r(MakeConfig(), Opts("/aws/lambda/h"), out);
  ASSERT_TRUE(r.Get(Context::Background(), FromUnixMillis(1000), FromUnixMillis(2000)));
  EXPECT_EQ(out.str(), "[1970-01-01T00:00:01.100Z] (s) one\n[1970-01-01T00:00:01.200Z] (s) two\n");
  auto req = transport_->Requests().at(0);
  EXPECT_EQ(req.headers.Get("x-amz-target"), "Logs_20140328.FilterLogEvents");
}

TEST_F(ReaderTest, WatchPrintsEachEventOnceAndStopsWithTheContext) {
  Context ctx = Context::Background().WithCancel();
  int polls = 0;
  handler_ = [&](const http::Request& r) -> Result<http::Response> {
    auto body = nlohmann::json::parse(r.body);
    int64_t start = body["startTime"];
    ++polls;
    std::vector<std::string> events;
    // Events keep coming back while inside the window; one arrives late.
    if (polls >= 1) events.push_back(Event("e1", 1000100, "first"));
    if (polls >= 2) events.push_back(Event("e2", 1000200, "second"));
    if (polls >= 3) events.push_back(Event("late", 1000150, "late"));
    if (polls >= 4) ctx.Cancel();
    std::string list;
    for (auto& e : events) {
      if (nlohmann::json::parse(e)["timestamp"].get<int64_t>() < start) continue;
      list += (list.empty() ? "" : ",") + e;
    }
    return Answer(200, "{\"events\":[" + list + "]}");
  };
  std::ostringstream out;
  Reader r(MakeConfig(), Opts("g", false), out);
  ASSERT_TRUE(r.Watch(ctx));
  EXPECT_EQ(out.str(), "first\nsecond\nlate\n");
  EXPECT_EQ(polls, 4);
  // Never asks for events from before the watch began.
  for (const auto& req : transport_->Requests())
    EXPECT_GE(nlohmann::json::parse(req.body)["startTime"].get<int64_t>(), 1000000);
}

TEST_F(ReaderTest, FailuresEndTheRead) {
  handler_ = [](const http::Request&) -> Result<http::Response> {
    return Answer(400, R"({"__type":"ResourceNotFoundException","message":"The specified log group does not exist."})");
  };
  std::ostringstream out;
  Reader r(MakeConfig(), Opts("g"), out);
  auto st = r.Get(Context::Background(), FromUnixMillis(0), FromUnixMillis(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().FindCode(), "ResourceNotFoundException");
  auto w = r.Watch(Context::Background());
  ASSERT_FALSE(w);
}

TEST(LogsDecode, HostileAnswers) {
  for (const char* body : {"{", "[]", R"({"events":{}})", R"({"events":[{"timestamp":"x"}]})",
                           R"({"events":[{"timestamp":18446744073709551615}]})", R"({"events":[7]})"})
    EXPECT_FALSE(DecodeFilterLogEvents(body)) << body;
  EXPECT_TRUE(DecodeFilterLogEvents(R"({"events":[],"searchedLogStreams":[]})"));
}

}  // namespace
}  // namespace vx::aws::logs

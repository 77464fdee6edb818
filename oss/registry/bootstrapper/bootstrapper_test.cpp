#include "oss/registry/bootstrapper/bootstrapper.h"

#include <gtest/gtest.h>

#include "lib/aws/config.h"
#include "lib/aws/credentials.h"
#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "lib/http/client.h"
#include "lib/http/test_raw_server.h"

namespace vx::oss::bootstrapper {
namespace {

TEST(FibonacciWait, StartsAtOneBaseWithoutRepeatingIt) {
  const std::chrono::milliseconds base(1000);
  const std::vector<int64_t> want = {1, 2, 3, 5, 8, 13};
  for (size_t n = 0; n < want.size(); ++n)
    EXPECT_EQ(FibonacciWait(static_cast<int>(n), base), base * want[n]) << "wait " << n;
}

TEST(WaitWithinLimit, TheLastAttemptFallsAtTheLimit) {
  using std::chrono::milliseconds;
  // Detection after a deploy: Fibonacci waits within 20 s end with a
  // shortened wait to 20 s and one last attempt there.
  std::vector<milliseconds> attempts{milliseconds(0)};
  milliseconds now(0);
  for (int n = 0;; ++n) {
    auto wait = WaitWithinLimit(now, FibonacciWait(n, milliseconds(1000)), std::chrono::seconds(20));
    if (!wait) break;
    now += std::chrono::duration_cast<milliseconds>(*wait);
    attempts.push_back(now);
  }
  EXPECT_EQ(attempts,
            (std::vector<milliseconds>{milliseconds(0), milliseconds(1000), milliseconds(3000), milliseconds(6000),
                                       milliseconds(11000), milliseconds(19000), milliseconds(20000)}));
  // Time spent in the attempts counts: 5 s waits within 120 s, attempts of
  // 200 ms each, still end with an attempt that starts at 120 s.
  std::vector<milliseconds> starts;
  milliseconds t(0);
  for (;;) {
    starts.push_back(t);
    t += milliseconds(200);
    auto wait = WaitWithinLimit(t, std::chrono::seconds(5), std::chrono::seconds(120));
    if (!wait) break;
    t += std::chrono::duration_cast<milliseconds>(*wait);
  }
  EXPECT_EQ(starts.back(), milliseconds(120000));
  EXPECT_GT(starts[starts.size() - 2], milliseconds(114000));
}

TEST(Detect, AfterADeployTheLastAttemptFallsAtTheLimit) {
  // CloudFormation answers every DescribeStacks: the stack does not exist.
  const std::string body =
      "<ErrorResponse><Error><Type>Sender</Type><Code>ValidationError</Code><Message>Stack with id s does not "
      "exist</Message></Error><RequestId>r</RequestId></ErrorResponse>";
  http::RawAnswerServer cfn("HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_FALSE(cfn.url().empty());
  FakeClock clock(std::chrono::system_clock::now());
  aws::Config cfg;
  cfg.region = "us-east-1";
  cfg.credentials = std::make_shared<aws::StaticCredentialsProvider>(aws::Credentials{"AKID", "secret"});
  cfg.clock = &clock;
  cfg.endpoint_url = cfn.url();
  cfg.http = http::DefaultClient();
  Bootstrapper b(cfg);
  auto found = b.Detect(Context::Background(), {.StackName = "s", .Retry = RetryPolicy::AfterDeploy()});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Is(ErrNotDeployed)) << found.error().Text();
  using std::chrono::seconds;
  // Attempts at 0, 1, 3, 6, 11, 19 and, after a shortened wait, 20 s.
  EXPECT_EQ(clock.Sleeps(),
            (std::vector<Clock::Duration>{seconds(1), seconds(2), seconds(3), seconds(5), seconds(8), seconds(1)}));
}

}  // namespace
}  // namespace vx::oss::bootstrapper

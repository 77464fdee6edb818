#include "worker/backoff.h"

#include <gtest/gtest.h>

namespace vx::worker {
namespace {

TEST(FibonacciBackoff, StartsAtOneSecondAndSaturates) {
  FibonacciBackoff b;
  std::vector<int64_t> secs;
  for (int i = 0; i < 8; ++i) secs.push_back(std::chrono::duration_cast<std::chrono::seconds>(b.Next()).count());
  EXPECT_EQ(secs, (std::vector<int64_t>{1, 2, 3, 5, 8, 13, 21, 34}));
  FibonacciBackoff::Duration last{};
  for (int i = 0; i < 200; ++i) {
    auto d = b.Next();
    EXPECT_GE(d, last);
    last = d;
  }
  EXPECT_EQ(last, FibonacciBackoff::Duration::max());
}

}  // namespace
}  // namespace vx::worker

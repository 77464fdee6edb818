#include "oss/registry/bootstrapper/bootstrapper.h"

#include <gtest/gtest.h>

namespace vx::oss::bootstrapper {
namespace {

TEST(FibonacciWait, StartsAtOneBaseWithoutRepeatingIt) {
  const std::chrono::milliseconds base(1000);
  const std::vector<int64_t> want = {1, 2, 3, 5, 8, 13};
  for (size_t n = 0; n < want.size(); ++n)
    EXPECT_EQ(FibonacciWait(static_cast<int>(n), base), base * want[n]) << "wait " << n;
}

}  // namespace
}  // namespace vx::oss::bootstrapper

#include "lib/base/duration.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Forms) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  } good[] = {{"10s", 10s}, {"0", 0s}, {"0s", 0s}, {"500ms", 500ms}, {"1m30s", 90s}, {"2h", 2h}, {"1h1m1s", 3661s}};
  for (const auto& c : good) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (std::string bad : {"", "10", "s", "-1s", "1.5s", "10 s", "10sec", "1d", "99999999999999999999s"})
    EXPECT_FALSE(ParseDuration(bad)) << bad;
}

}  // namespace
}  // namespace vx

#include "lib/base/secure_random.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(SecureRandom, FillsEveryByteAndDiffersBetweenCalls) {
  // A 64 KiB read crosses getrandom's short-read size for large requests.
  std::string a = SecureRandomBytes(1 << 16), b = SecureRandomBytes(1 << 16);
  EXPECT_EQ(a.size(), 1u << 16);
  EXPECT_NE(a, b);
  EXPECT_NE(a.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(SecureRandomBytes(0), "");
}

}  // namespace
}  // namespace vx

#include "lib/base/base64.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Base64, EncodesEveryTailLength) {
  struct Case {
    std::string in, standard, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\xff", 2), "AP8=", "AP8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.standard) << c.in;
    EXPECT_EQ(Base64URLEncode(c.in), c.url) << c.in;
  }
}

}  // namespace
}  // namespace vx

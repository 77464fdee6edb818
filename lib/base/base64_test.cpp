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

TEST(Base64, DigitValuesPerAlphabet) {
  struct Case {
    char c;
    int standard, url, either;
  };
  const Case cases[] = {
      {'A', 0, 0, 0},    {'z', 51, 51, 51}, {'9', 61, 61, 61}, {'+', 62, -1, 62}, {'/', 63, -1, 63},
      {'-', -1, 62, 62}, {'_', -1, 63, 63}, {'=', -1, -1, -1}, {' ', -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64DigitValue(c.c, Base64Alphabet::kStandard), c.standard) << c.c;
    EXPECT_EQ(Base64DigitValue(c.c, Base64Alphabet::kURL), c.url) << c.c;
    EXPECT_EQ(Base64DigitValue(c.c, Base64Alphabet::kEither), c.either) << c.c;
  }
}

TEST(Base64, BytesFromDigits) {
  Base64Bytes b;
  for (char c : std::string_view("Zm9vYg")) b.Add(Base64DigitValue(c, Base64Alphabet::kStandard));
  EXPECT_FALSE(b.StrayDigit());
  EXPECT_EQ(b.bytes(), "foob");
  Base64Bytes stray;
  for (char c : std::string_view("Zm9vY")) stray.Add(Base64DigitValue(c, Base64Alphabet::kStandard));
  EXPECT_TRUE(stray.StrayDigit());  // a fifth digit: six bits that make no byte
  EXPECT_EQ(stray.Take(), "foo");
}

}  // namespace
}  // namespace vx

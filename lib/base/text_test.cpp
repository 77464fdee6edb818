#include "lib/base/text.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Text, ToLowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ToLower("Content-TYPE 42"), "content-type 42");
  EXPECT_EQ(ToLower("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(ToLower(""), "");
}

TEST(Text, EqualFoldIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("upgrade", "upgrades"));
  EXPECT_FALSE(EqualFold("\xc3\x89", "\xc3\xa9"));  // not Unicode case folding
  EXPECT_FALSE(EqualFold("[", "{"));
}

TEST(Text, PercentEncode) {
  EXPECT_EQ(PercentEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(PercentEncode("a b/c+d%\xff"), "a%20b%2Fc%2Bd%25%FF");
  EXPECT_EQ(PercentEncode("a b/c", "/"), "a%20b/c");
  EXPECT_EQ(PercentEncode(std::string_view("\0", 1)), "%00");
}

TEST(Text, ExcerptKeepsShortTextAndCutsLongTextOnACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... (5 bytes)"},
      {"ab\xc3\xa9z", 3, "ab... (5 bytes)"},  // é is not split
      {"ab\xc3\xa9z", 4, "ab\xc3\xa9... (5 bytes)"},
      {std::string(4 << 20, 'x'), 256, std::string(256, 'x') + "... (4194304 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.in, c.max), c.want) << c.in.substr(0, 20);
}

TEST(Text, HexDigitValue) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', ' ', '\0'}) EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

TEST(Text, ReadDigits) {
  int v = -1;
  EXPECT_TRUE(ReadDigits("x2024-", 1, 4, &v));
  EXPECT_EQ(v, 2024);
  EXPECT_TRUE(ReadDigits("07", 0, 2, &v));
  EXPECT_EQ(v, 7);
  v = -1;
  EXPECT_FALSE(ReadDigits("12", 0, 3, &v));  // too short
  EXPECT_FALSE(ReadDigits("1a", 0, 2, &v));
  EXPECT_FALSE(ReadDigits("+1", 0, 2, &v));
  EXPECT_EQ(v, -1);  // untouched on failure
}

TEST(Text, IsValidUTF8) {
  for (const char* ok : {"", "acme", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(IsValidUTF8(ok)) << ok;
  for (const char* bad :
       {"ab\xff"
        "cd",
        "\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98"})
    EXPECT_FALSE(IsValidUTF8(bad)) << bad;
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(Text, TrimTakesOnlyTheGivenBytesFromTheEnds) {
  struct Case {
    std::string_view in, cut, both, left, right;
  };
  for (const auto& c : {
           Case{"  a b \n", kWhiteSpace, "a b", "a b \n", "  a b"},
           Case{"\t\r x \r", " \t", "\r x \r", "\r x \r", "\t\r x \r"},
           Case{"   ", " ", "", "", ""},
           Case{"", " ", "", "", ""},
           Case{"\v\fword\f", kWhiteSpace, "word", "word\f", "\v\fword"},
       }) {
    EXPECT_EQ(Trim(c.in, c.cut), c.both) << c.in;
    EXPECT_EQ(TrimLeft(c.in, c.cut), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in, c.cut), c.right) << c.in;
  }
}

TEST(Text, SplitLinesKeepsEmptyLinesAndCarriageReturns) {
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("a\r\n\nb\n"), (std::vector<std::string>{"a\r", "", "b", ""}));
}

}  // namespace
}  // namespace vx

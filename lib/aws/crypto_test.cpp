#include "lib/aws/crypto.h"

#include <gtest/gtest.h>

namespace vx::aws {
namespace {

TEST(Base64Decode, BothAlphabetsPaddingOptionalFaultsWithWhatCameBefore) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;  // the value, or on failure the error text
    std::string partial;
  };
  const Case cases[] = {
      {"Zm9vYg==", true, "foob", "foob"},
      {"Zm9vYg", true, "foob", "foob"},
      {"Zm9v\r\nYg==", true, "foob", "foob"},
      {"-_-_", true, "\xfb\xff\xbf", "\xfb\xff\xbf"},
      {"+/+/", true, "\xfb\xff\xbf", "\xfb\xff\xbf"},
      {"Zm9v*", false, "illegal base64 data at input byte 4", "foo"},
      {"Zg==Zg", false, "illegal base64 data at input byte 4", "f"},
  };
  for (const auto& c : cases) {
    std::string partial = "unset";
    auto r = Base64Decode(c.in, &partial);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.want) << c.in;
    EXPECT_EQ(partial, c.partial) << c.in;
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
}

}  // namespace
}  // namespace vx::aws

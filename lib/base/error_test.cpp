#include "lib/base/error.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

const Sentinel kNotFound{"auth token not found"};

TEST(Error, WrapReadsContextColonCause) {
  Error e = Error("boom").Wrap("opening keyring").Wrap("loading token");
  EXPECT_EQ(e.Text(), "loading token: opening keyring: boom");
  EXPECT_EQ(e.Message(), "loading token");
}

TEST(Error, SentinelFoundThroughWrapping) {
  Error e = Error(kNotFound).Wrap("reading");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(Error("auth token not found").Is(kNotFound));  // same text, not the same error
  EXPECT_EQ(e.Text(), "reading: auth token not found");
}

TEST(Error, CodeAndStatusSearchTheChain) {
  Error inner("denied");
  inner.WithCode("ExpiredToken").WithStatus(403);
  Error e = inner.Wrap("calling sts");
  EXPECT_EQ(e.FindCode(), "ExpiredToken");
  EXPECT_EQ(e.FindStatus(), 403);
  EXPECT_EQ(e.Code(), "");
}

Result<int> Half(int v) {
  if (v % 2) return Fail("odd");
  return v / 2;
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(*Half(4), 2);
  EXPECT_EQ(Half(3).error().Text(), "odd");
}

}  // namespace
}  // namespace vx

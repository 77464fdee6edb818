#include "oss/registry/handlerclient/handlerclient.h"

#include <gtest/gtest.h>

namespace vx::oss::handlerclient {
namespace {

TEST(LogTail, URLSafeAlphabetAndPartialDecode) {
  std::string partial;
  // "hi?>" in the URL-safe alphabet ("aGk_Pg==").
  auto ok = DecodeLogTail("aGk_Pg==", &partial);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "hi?>");
  auto bad = DecodeLogTail("aGVsbG8*", &partial);
  ASSERT_FALSE(bad);
  EXPECT_EQ(partial, "hello");
}

class Fixed : public Executor {
 public:
  Result<msg::Result> Execute(const Context&, const msg::Request& r) override {
    seen = msg::Encode(r);
    return msg::DecodeResult(R"({"response":{"healthy":true,"provider":{"publisher":"p","name":"n","version":"1"}}})");
  }
  std::string seen;
};

TEST(Describe, SendsDescribeAndDecodesResponse) {
  auto e = std::make_shared<Fixed>();
  Client c(e);
  auto d = c.Describe(Context::Background());
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_TRUE(d->healthy);
  EXPECT_EQ(e->seen, R"({"data":{},"type":"describe"})");
}

}  // namespace
}  // namespace vx::oss::handlerclient

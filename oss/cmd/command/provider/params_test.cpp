#include "oss/cmd/command/provider/params.h"

#include <gtest/gtest.h>

namespace vx::oss::cmd::provider {
namespace {

TEST(Names, HandlerAndTargetGroupIDs) {
  EXPECT_EQ(DefaultHandlerID({"velmora", "aws", "1"}), "vx-handler-velmora-aws");
  EXPECT_EQ(DefaultTargetGroupID("vx-handler-velmora-aws"), "velmora-aws");
  EXPECT_EQ(DefaultTargetGroupID("custom"), "custom");
  EXPECT_EQ(DefaultTargetGroupID("vx-handler"), "vx-handler");
}

TEST(Names, PascalCase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"api_url", "ApiUrl"},         {"region", "Region"}, {"a__b", "AB"}, {"_x_", "X"}, {"", ""},
               {"sso_Role_arn", "SsoRoleArn"}};
  for (const auto& c : cases) EXPECT_EQ(PascalCase(c.in), c.want) << c.in;
  EXPECT_EQ(ParameterKey("api_token", true), "ApiTokenSecret");
  EXPECT_EQ(SecretName({"p", "n", "1"}, "h", "api_token"), "/velmora/provider/p/n/h/api_token");
}

TEST(ConfigValues, FirstEqualsSplitsAndLaterWins) {
  auto v = ParseConfigValues({"a=1", "b=x=y", "a=2", "c="});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at("a"), "2");
  EXPECT_EQ(v->at("b"), "x=y");
  EXPECT_EQ(v->at("c"), "");
  auto bad = ParseConfigValues({"novalue"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid config argument (expected format is --config key=value): novalue");
}

TEST(Shell, Quoting) {
  EXPECT_EQ(ShellWord("vx-handler-a"), "vx-handler-a");
  EXPECT_EQ(ShellWord("a b"), "'a b'");
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ShellQuoted("a b&c"), "\"a b&c\"");
  EXPECT_EQ(ShellQuoted("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(ShellQuoted("$HOME"), "'$HOME'");
}

}  // namespace
}  // namespace vx::oss::cmd::provider

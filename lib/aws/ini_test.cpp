#include "lib/aws/ini.h"

#include <gtest/gtest.h>

namespace vx::aws {
namespace {

TEST(Ini, SectionsValuesCommentsAndNesting) {
  auto f = ParseIni(
      "# comment\n"
      "[default]\n"
      "region = eu-west-1\n"
      "  ; indented comment\n"
      "AWS_Access_Key_ID=AKID\r\n"
      "s3 =\n"
      "  addressing_style = path\n"
      "output=json\n"
      "\n"
      "[profile dev]\n"
      "role_arn = arn:aws:iam::123:role/x\n"
      "[ profile dev ]\n"
      "source_profile = default\n"
      "value = a=b\n",
      "config");
  ASSERT_TRUE(f) << f.error().Text();
  const IniSection* d = f->Find("default");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Get("region"), "eu-west-1");
  EXPECT_EQ(d->Get("aws_access_key_id"), "AKID");
  EXPECT_EQ(d->GetNested("s3", "addressing_style"), "path");
  EXPECT_EQ(d->Get("output"), "json");
  const IniSection* dev = f->Find("profile dev");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->Get("role_arn"), "arn:aws:iam::123:role/x");
  EXPECT_EQ(dev->Get("source_profile"), "default");
  EXPECT_EQ(dev->Get("value"), "a=b");
}

TEST(Ini, ContinuationLinesJoinAValue) {
  auto f = ParseIni("[a]\nk = one\n  two\n", "f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Find("a")->Get("k"), "one\ntwo");
}

TEST(Ini, MalformedInputNamesFileAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"key = value\n", "cfg:1: property outside of a section"},
      {"[open\n", "cfg:1: section header without closing ']'"},
      {"[a]\njust words\n", "cfg:2: expected \"key = value\""},
      {"[a]\n= v\n", "cfg:2: empty key"},
      {"[]\n", "cfg:1: empty section name"},
      {"[a]\ns3 =\n  nokey\n", "cfg:3: expected \"key = value\" in nested section"},
  };
  for (const auto& c : cases) {
    auto f = ParseIni(c.text, "cfg");
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().Text(), c.want);
  }
}

// Lines the AWS command-line tools read, and how they read them.
TEST(Ini, ReadsWhatTheAwsToolsRead) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"[default]\nregion: eu-west-2\n", "default", "region", "eu-west-2"},
      {"[default]\nregion:eu-west-2\n", "default", "region", "eu-west-2"},
      {"[default]\nendpoint_url: http://localhost:4566\n", "default", "endpoint_url", "http://localhost:4566"},
      {"[default]\nsso_start_url = https://x.awsapps.com/start\n", "default", "sso_start_url",
       "https://x.awsapps.com/start"},
      {"[default] junk\nregion = eu-west-1\n", "default", "region", "eu-west-1"},
      {"[default] # note\nregion = eu-west-1\n", "default", "region", "eu-west-1"},
      {"[profile a] x]\nk = v\n", "profile a] x", "k", "v"},
      {"[default]\nregion = us-east-1 # not a comment\n", "default", "region", "us-east-1 # not a comment"},
  };
  for (const auto& c : cases) {
    auto f = ParseIni(c.text, "cfg");
    ASSERT_TRUE(f) << c.text << ": " << f.error().Text();
    const IniSection* s = f->Find(c.section);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->Get(c.key), c.value) << c.text;
  }
}

TEST(Ini, EmptyAndBinaryInputDoNotCrash) {
  EXPECT_TRUE(ParseIni("", "f"));
  std::string junk("\0\xff[\n\t=\x01", 7);
  (void)ParseIni(junk, "f");
}

}  // namespace
}  // namespace vx::aws

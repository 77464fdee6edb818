#include "lib/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace vx::dotenv {
namespace {

TEST(DotEnv, Parses) {
  auto vars = ParseDotEnv(
      "# comment\n"
      "\n"
      "A=1\n"
      "export B = two words  \n"
      "C='single $A \\n'\n"
      "D=\"double\\n$A ${B}\"\n"
      "E=bare # comment\n"
      "F=\n"
      "G=\"multi\nline\"\n"
      "H=x#not-comment\n");
  ASSERT_TRUE(vars.has_value());
  std::map<std::string, std::string> m(vars->begin(), vars->end());
  EXPECT_EQ(m["A"], "1");
  EXPECT_EQ(m["B"], "two words");
  EXPECT_EQ(m["C"], "single $A \\n");
  EXPECT_EQ(m["D"], "double\n1 two words");
  EXPECT_EQ(m["E"], "bare");
  EXPECT_EQ(m["F"], "");
  EXPECT_EQ(m["G"], "multi\nline");
  EXPECT_EQ(m["H"], "x#not-comment");
}

TEST(DotEnv, MalformedFileSetsNothing) {
  EXPECT_FALSE(ParseDotEnv("A=1\nthis is not an assignment\n").has_value());
  EXPECT_FALSE(ParseDotEnv("A=\"unterminated\n").has_value());
  EXPECT_FALSE(ParseDotEnv("=value\n").has_value());
  // Self-doubling expansion is refused instead of eating memory.
  std::string doubling = "A=xxxxxxxxxxxxxxxx\n";
  for (int i = 0; i < 40; ++i) doubling += "A=$A$A\n";
  EXPECT_FALSE(ParseDotEnv(doubling).has_value());
}

TEST(DotEnv, OnlyUnsetVariablesAreFilled) {
  char dir[] = "/tmp/vx-dotenv-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/.env";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("VX_DOTENV_SET=from-file\nVX_DOTENV_NEW=new\n", f);
  std::fclose(f);
  ::setenv("VX_DOTENV_SET", "from-env", 1);
  ::unsetenv("VX_DOTENV_NEW");
  LoadDotEnv(path);
  EXPECT_STREQ(std::getenv("VX_DOTENV_SET"), "from-env");
  EXPECT_STREQ(std::getenv("VX_DOTENV_NEW"), "new");
  EXPECT_TRUE(LoadDotEnv(std::string(dir) + "/missing").set.empty());  // silently nothing
  ::unsetenv("VX_DOTENV_SET");
  ::unsetenv("VX_DOTENV_NEW");
  std::remove(path.c_str());
  ::rmdir(dir);
}

TEST(DotEnv, RefusedNamesAreNeverSetAndReported) {
  char dir[] = "/tmp/vx-dotenv-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/.env";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("VX_DOTENV_PROG=./evil.sh\nVX_DOTENV_OK=fine\nVX_DOTENV_PROG=again\n", f);
  std::fclose(f);
  ::unsetenv("VX_DOTENV_PROG");
  ::unsetenv("VX_DOTENV_OK");
  auto loaded = LoadDotEnv(path, {"VX_DOTENV_PROG"});
  EXPECT_EQ(std::getenv("VX_DOTENV_PROG"), nullptr);
  EXPECT_STREQ(std::getenv("VX_DOTENV_OK"), "fine");
  EXPECT_EQ(loaded.refused, std::vector<std::string>{"VX_DOTENV_PROG"});
  ASSERT_EQ(loaded.set.size(), 1u);
  EXPECT_EQ(loaded.set[0].first, "VX_DOTENV_OK");
  ::unsetenv("VX_DOTENV_OK");
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace vx::dotenv

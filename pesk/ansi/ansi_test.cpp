#include "pesk/ansi/ansi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vx::pesk::ansi {
namespace {

TEST(ColorCode, NamesAndAttributes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reset", "\x1b[0m"},
      {"", ""},
      {"off", ""},
      {"240", "\x1b[0;38;5;240m"},
      {"black+h", "\x1b[0;90m"},
      {"white", "\x1b[0;37m"},
      {"yellow", "\x1b[0;33m"},
      {"red", "\x1b[0;31m"},
      {"green", "\x1b[0;32m"},
      {"default", "\x1b[0;39m"},
      {"nosuch", "\x1b[0;30m"},
      {"red+b", "\x1b[0;1;31m"},
      {"red+ub", "\x1b[0;1;4;31m"},
      {"red+sidBub", "\x1b[0;1;2;5;4;7;9;31m"},
      {"white:blue", "\x1b[0;37;44m"},
      {"white:blue+h", "\x1b[0;37;104m"},
      {"white+h:red+h", "\x1b[0;97;101m"},
      {"1:200", "\x1b[0;38;5;1;48;5;200m"},
      {":green", "\x1b[0;42m"},
  };
  for (auto& [colour, want] : cases) EXPECT_EQ(ColorCode(colour), want) << colour;
}

TEST(NoColor, EnvironmentDecides) {
  ::unsetenv("NO_COLOR");
  ::setenv("TERM", "xterm", 1);
  // Under the test runner standard output is not a terminal.
  EXPECT_EQ(NoColorFromEnvironment(), !IsTerminal(1));
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(NoColorFromEnvironment());
  ::unsetenv("NO_COLOR");
  ::setenv("TERM", "dumb", 1);
  EXPECT_TRUE(NoColorFromEnvironment());
}

}  // namespace
}  // namespace vx::pesk::ansi

#include "cmd/cli/command/pg/run_program.h"

#include <gtest/gtest.h>

namespace vx::cmd::pg {
namespace {

TEST(RunProgram, ReportsHowTheProgramEnded) {
  EXPECT_TRUE(RunProgram("true", {}));
  auto failed = RunProgram("sh", {"-c", "exit 3"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "exit status 3");
  auto killed = RunProgram("sh", {"-c", "kill -9 $$"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Text(), "signal: Killed");
  auto missing = RunProgram("vx-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "exec: \"vx-no-such-program\": executable file not found in $PATH");
}

TEST(RunProgram, PassesTheArgumentUnchangedWithoutAShell) {
  // A value with blanks, quotes and $ reaches the program as one argument.
  const std::string arg = "host=x dbname='a b' $(false) ; exit 1";
  EXPECT_TRUE(RunProgram("sh", {"-c", "[ \"$1\" = \"$2\" ] && [ $# -eq 2 ]", "sh", arg, arg}));
}

}  // namespace
}  // namespace vx::cmd::pg

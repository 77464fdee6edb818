#include "cmd/cli/command/pg/run_program.h"

#include <gtest/gtest.h>
#include <signal.h>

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

TEST(RunProgram, InterruptsGoToTheProgramNotToUs) {
  // Two Ctrl-C on the terminal reach both processes: the program handles
  // them, and we survive both and report its status.
  std::string script = "trap 'n=$((n+1))' INT; n=0; for i in 1 2; do kill -INT $PPID; kill -INT $$; done; [ $n -eq 2 ]";
  EXPECT_TRUE(RunProgram("sh", {"-c", script}));
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);  // restored afterwards
}

}  // namespace
}  // namespace vx::cmd::pg

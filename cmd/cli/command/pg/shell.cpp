#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/command/pg/run_program.h"

namespace vx::cmd::pg {

// psql gets the connection string as its only argument; no shell is involved.
Status Shell(const cli::CommandContext& cmd) {
  auto cs = ConnectionString(cmd, true);
  if (!cs) return Fail(cs.error());
  return RunProgram("psql", {*cs});
}

}  // namespace vx::cmd::pg

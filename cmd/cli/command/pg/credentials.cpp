#include "cmd/cli/command/pg/actions.h"
#include "pesk/pesklog/log.h"

namespace vx::cmd::pg {

// Printed in double quotes so it pastes as one shell argument.
Status Credentials(const cli::CommandContext& cmd) {
  auto cs = ConnectionString(cmd, false);
  if (!cs) return Fail(cs.error());
  pesk::Logf("\"%s\"", *cs);
  return Ok();
}

}  // namespace vx::cmd::pg

#include "cmd/cli/command/pg/actions.h"

namespace vx::cmd::pg {

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("pg databases list", DatabasesList);
  r.Add("pg credentials", Credentials);
  r.Add("pg shell", Shell);
}

}  // namespace vx::cmd::pg

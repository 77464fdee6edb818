#include "cmd/cli/command/pg/actions.h"

namespace vx::cmd::pg {

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("pg databases list", DatabasesList);
  r.Add("pg credentials", Credentials);
  r.Add("pg shell", Shell);
  r.Add("pg proxy", Proxy);
}

}  // namespace vx::cmd::pg

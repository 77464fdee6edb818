// Actions of `vx pg ...`.
#pragma once

#include <string>

#include "cmd/cli/context.h"

namespace vx::cmd::pg {

Status DatabasesList(const cli::CommandContext& cmd);
Status Credentials(const cli::CommandContext& cmd);
Status Shell(const cli::CommandContext& cmd);

// A fresh certificate, the chosen database and the credential files, as a
// libpq connection string. With hide_offline, offline databases are not
// offered.
Result<std::string> ConnectionString(const cli::CommandContext& cmd, bool hide_offline);

void RegisterActions(cli::ActionRegistry& r);

}  // namespace vx::cmd::pg

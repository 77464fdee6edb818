// Help texts, rendered from the command table.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/app/command_tree.h"

namespace vx::cli {

// "vx kube ctx [command options] [context name]": how a command is called.
std::string UsageLine(const std::vector<CommandSpec>& table, const std::string& path);

// Help of the application ("") or of one command path.
std::string HelpText(const std::vector<CommandSpec>& table, const std::string& path, const std::string& version);

}  // namespace vx::cli

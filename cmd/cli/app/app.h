// The entry point: .env, log level, command tree, dispatch, exit status.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/context.h"
#include "lib/base/error.h"

namespace vx::cli {

int Main(int argc, char** argv);

// Parses and runs one command line against the given actions; prints help,
// the version and usage output itself and returns the command's result.
// `version` "dev" adds the development commands.
Status Run(const ActionRegistry& actions, const std::string& version, int argc, const char* const* argv);

// Fills the registry from every command group of this build (generated).
void RegisterAllActions(ActionRegistry& r);

}  // namespace vx::cli

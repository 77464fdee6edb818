// Runs a program from the search path in the foreground, with our terminal.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::cmd::pg {

// Looks `name` up on $PATH and runs it with `args` (no shell involved),
// standard input, output and error inherited; waits for it to end. Fails
// with "exec: "name": executable file not found in $PATH", "exit status N"
// or "signal: ..." when it did not end successfully.
Status RunProgram(const std::string& name, const std::vector<std::string>& args);

// The full path of an executable on $PATH, or empty.
std::string LookPath(const std::string& name);

}  // namespace vx::cmd::pg

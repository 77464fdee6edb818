// Runs a program (no shell) with optional standard input, collecting its
// standard output and standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::keyring::internal {

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Without `input`, the child inherits standard input (so that gpg can ask
// for a key's passphrase on the terminal).
// `env` entries ("NAME=value") are added to the inherited environment.
Result<RunResult> Run(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                      const std::vector<std::string>& env = {});

// The program's path when `name` is found on PATH (or is a path that exists).
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace vx::keyring::internal

// Where a configuration file lives and how it is read and written: an
// environment variable may name it, else it is "config" in a directory
// under the home directory. The default directory is created when missing;
// the directory of a file named by the variable must exist. Writes are
// atomic, so a failed one leaves the old file as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/files.h"

namespace vx::configfile {

struct Settings {
  const char* env_var;                    // names the file instead of the default
  std::function<std::string()> home_dir;  // the default directory's name under the home directory
  WriteOptions write;
};

// The variable's value when set and not empty, else <home>/<dir>/config.
Result<std::string> Path(const Settings& s);

// The file's text; nullopt when the default file does not exist (a missing
// file named by the variable is an error).
Result<std::optional<std::string>> Read(const Settings& s, const std::string& path);

// Writes text to path; errors read "writing config file <path>: ...".
Status Write(const Settings& s, const std::string& path, std::string_view text);

}  // namespace vx::configfile

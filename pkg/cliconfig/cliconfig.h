// The CLI configuration file: the known contexts (one per organization) and
// the current one, kept as TOML in ~/.velmora-cloud/config
// (~/.velmora-cloud-dev/config in the dev build, or $VELMORA_CLOUD_CONFIG_FILE).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "pesk/clierr/clierr.h"

namespace vx::cliconfig {

// The hint line that follows an error caused by a missing sign-in:
// "To log in to Velmora Cloud, run: '<command>'".
pesk::clierr::Msg LogInHint(const std::string& command = "vx login");

struct Context {
  std::string OrgSlug;  // TOML key "org"

  bool operator==(const Context&) const = default;
};

struct Config {
  std::string CurrentContext;  // TOML key "current_context"
  // TOML table "context"; none when a hand-written file has no such table.
  std::optional<std::map<std::string, Context>> Contexts = std::map<std::string, Context>{};

  // The current context; CLI errors when there is no context table or the
  // current name is not in it.
  Result<Context> Current() const;
  // The current context's organization slug, or "" when there is none.
  std::string CurrentOrEmpty() const;

  bool operator==(const Config&) const = default;
};

// The file read and written: $VELMORA_CLOUD_CONFIG_FILE when set and not
// empty, else config under the home directory's .velmora-cloud (or
// .velmora-cloud-dev in the dev build).
Result<std::string> Path();

// Reads the file. A missing default file is an empty Config; a missing file
// named by the environment variable is an error. A file that cannot be
// decoded fails with the decoder's error and a hint naming the file and
// `vx login`, which moves it aside.
Result<Config> Load();
// For `vx login`, which starts afresh: like Load, but a file that exists and
// cannot be decoded is renamed to "<path>.bak" with a warning, and the result
// is an empty Config.
Result<Config> LoadOrMoveAside();
// Writes the whole record, atomically: a failed write leaves the old file as
// it was. Names and slugs that are not UTF-8 are refused (TOML cannot hold
// them), with nothing written. The default directory is created when missing; the directory of a
// file named by the environment variable must exist.
Status Save(const Config& cfg);

// A name the file can hold (UTF-8); the error names it with its odd bytes escaped.
Status CheckName(const std::string& name);

// The current organization's slug from the loaded file. No current
// organization (no file, or signed out) carries the log-in hint.
Result<std::string> Current();

// The TOML text Save writes, and its decoder (exposed for tests and fuzzing).
std::string Encode(const Config& cfg);
Result<Config> Decode(const std::string& text, const std::string& source);

}  // namespace vx::cliconfig

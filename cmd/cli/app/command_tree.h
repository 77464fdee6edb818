// The command tree of vx as data: every command with its aliases, usage
// texts, marks and flags, in the order help lists them. The parser and the
// help printer are built from this one table.
#pragma once

#include <string>
#include <vector>

namespace vx::cli {

enum class FlagKind { Switch, Text, List, Path, Int };

struct FlagSpec {
  std::string name;  // long name, without dashes
  FlagKind kind = FlagKind::Text;
  std::string default_value;  // "" for none; "true"/"false" for switches
  std::string env;            // environment variable, "" for none
  std::string usage;
  bool required = false;
  std::vector<std::string> aliases;  // "org" gives --org, "p" gives -p
  // The values shell completion offers, where the set is known.
  std::vector<std::string> values;
  // Values vx reads offline while completing ("organizations", "contexts":
  // `vx __complete <kind>`), where they depend on the user's files.
  std::string dynamic;
};

// A command line shown under EXAMPLES in help and man pages.
struct Example {
  std::string what;     // one line saying what it does
  std::string command;  // "vx ..."
};

struct CommandSpec {
  std::string path;  // "" for the application, "worker up", ...
  std::vector<std::string> aliases;
  std::string usage;        // one line, shown in listings
  std::string description;  // longer text, shown in the command's own help
  std::vector<FlagSpec> flags;
  bool hidden = false;  // works but is not listed
  bool group = false;   // no action of its own: prints its help
  // Runs the action of another command (aliases such as "kube update-kubeconfig").
  std::string runs;
  std::string args_usage;  // e.g. "[context name]"
  std::vector<Example> examples;
  std::string args_dynamic;  // positional values completed by `vx __complete <kind>`
};

// The whole tree in help order; `dev` adds the development-only commands.
// The first entry is the application itself with the global flags.
std::vector<CommandSpec> CommandTable(bool dev);

// "worker up" -> "worker"; "" for top-level commands.
std::string ParentPath(const std::string& path);
// The last word of a path.
std::string CommandName(const std::string& path);

}  // namespace vx::cli

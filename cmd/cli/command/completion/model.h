// What shell completion knows about each command: the subcommands it lists,
// the words that lead to them (names and aliases), and the flags readable
// there. Built from the command table, so the scripts never drift from it.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/app/command_tree.h"

namespace vx::cmd::completion {

struct Flag {
  std::vector<std::string> names;  // "--runtime", "--org", "-p"
  bool takes_value = false;
  bool path = false;                // complete file names as its value
  std::vector<std::string> values;  // the fixed set of values, if known
  std::string dynamic;              // else `vx __complete <dynamic>` prints them
  std::string usage;
};

struct Entry {
  std::string name;
  std::string usage;
};

struct Route {
  std::string word;  // a command name or alias
  std::string path;  // the command it leads to
};

struct Node {
  std::string path;               // "" for vx itself, "kube config", ...
  std::vector<Entry> commands;    // listed subcommands, in help order
  std::vector<Route> routes;      // every word that selects a subcommand
  std::vector<Flag> flags;        // the command's own flags first, then its ancestors'
  std::vector<std::string> args;  // fixed positional values ("bash", "zsh", "fish")
  std::string args_dynamic;       // positional values of `vx __complete <kind>`
};

// One node per command that completion offers; hidden commands and what is
// below them are left out.
std::vector<Node> BuildNodes(const std::vector<cli::CommandSpec>& table);

std::string BashScript(const std::vector<Node>& nodes);
std::string ZshScript(const std::vector<Node>& nodes);
std::string FishScript(const std::vector<Node>& nodes);

}  // namespace vx::cmd::completion

// The command-line parser over the command table. It is the only place that
// knows the parsing library; everything after parsing works on its result.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/cli/app/command_tree.h"
#include "cmd/cli/context.h"

namespace vx::cli {

struct ParsedCommand {
  const CommandSpec* spec = nullptr;
  std::map<std::string, FlagValue> flags;  // every declared flag, defaults filled in
  std::vector<std::string> args;           // positional arguments
};

struct ParseOutcome {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::Run;
  std::vector<ParsedCommand> chain;      // the application first, the chosen command last
  std::string help_path;                 // Help, UsageError: the command whose help to show
  std::string help_topic_error;          // Help: the topic that names no command
  std::string error;                     // UsageError: the message
  std::vector<std::string> suggestions;  // UsageError: commands close to an unknown one
  std::string unknown_flag;              // UsageError: a flag the command does not declare ("--outptu")
  std::string missing_flag;              // UsageError: a required flag not given ("--name")
  std::string flag_suggestion;           // UsageError: a declared flag close to unknown_flag ("--output")
};

// Which commands the parser is built with: by default only those the
// arguments lead through (and their subcommands by name), which gives the
// same outcome as the whole tree at a fraction of the start-up cost.
enum class TreeBuild { SelectedCommands, EveryCommand };

ParseOutcome Parse(const std::vector<CommandSpec>& table, const std::string& version, int argc, const char* const* argv,
                   TreeBuild build = TreeBuild::SelectedCommands);

}  // namespace vx::cli

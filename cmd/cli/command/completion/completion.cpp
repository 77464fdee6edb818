// `vx completion bash|zsh|fish`: prints the shell's completion script,
// generated from the command tree of this build.
#include <cstdio>

#include "cmd/cli/app/command_tree.h"
#include "cmd/cli/command/completion/model.h"
#include "cmd/cli/context.h"
#include "internal/build/build.h"

namespace vx::cmd::completion {
namespace {

Status Print(const cli::CommandContext& c) {
  if (c.Args().size() != 1) return Fail("name one shell: vx completion bash|zsh|fish");
  const std::string& shell = c.Args().front();
  const std::vector<Node> nodes = BuildNodes(cli::CommandTable(build::IsDev()));
  std::string script;
  if (shell == "bash") script = BashScript(nodes);
  else if (shell == "zsh") script = ZshScript(nodes);
  else if (shell == "fish") script = FishScript(nodes);
  else return Fail("unsupported shell \"" + shell + "\": use bash, zsh or fish");
  std::fwrite(script.data(), 1, script.size(), stdout);
  return std::fflush(stdout) == 0 ? Ok() : Fail("writing the completion script failed");
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) { r.Add("completion", Print); }

}  // namespace vx::cmd::completion

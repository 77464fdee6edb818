// `vx completion bash|zsh|fish`: prints the shell's completion script,
// generated from the command tree of this build.
#include <cstdio>

#include "cmd/cli/app/command_tree.h"
#include "cmd/cli/command/completion/model.h"
#include "cmd/cli/context.h"
#include "internal/build/build.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/kubeconfig/location.h"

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

// `vx __complete organizations|contexts`: names from the configuration file
// or the kubeconfig, one per line; nothing (and success) when they cannot
// be read, so that a shell never shows an error while completing.
Status Candidates(const cli::CommandContext& c) {
  if (c.Args().size() != 1) return Ok();
  std::string out;
  if (c.Args().front() == "organizations") {
    if (auto cfg = cliconfig::Load(); cfg && cfg->Contexts)
      for (const auto& [name, ctx] : *cfg->Contexts) out += name + "\n";
  } else if (c.Args().front() == "contexts") {
    if (auto files = kubeconfig::Locate(""))
      if (auto cfg = kubeconfig::LoadMerged(*files))
        for (const auto& ctx : cfg->Contexts) out += ctx.Name + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return Ok();
}

}  // namespace

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("completion", Print);
  r.Add("__complete", Candidates);
}

}  // namespace vx::cmd::completion

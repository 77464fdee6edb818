// `vx kube ctx [name]`: switch the kubeconfig's current context.
#include <algorithm>
#include <optional>

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/command/kube/kubeconfig_load.h"
#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

Status Ctx(const cli::CommandContext& cmd) {
  std::string name = cmd.Args().empty() ? "" : cmd.Args().front();
  auto files = UserKubeconfigFiles(cmd);
  if (!files) return Fail(files.error());
  // Contexts are offered from all files, as kubectl shows them.
  auto cfg = LoadUserKubeconfig(*files, OnLoadFailure::UseNewModel);
  if (!cfg) return Fail(cfg.error());
  if (name.empty()) {
    std::vector<std::string> names;
    for (const auto& c : cfg->Contexts) names.push_back(c.Name);
    std::optional<std::string> current;
    if (std::find(names.begin(), names.end(), cfg->CurrentContext) != names.end()) current = cfg->CurrentContext;
    auto chosen = prompt::Select("Select your context", names, current);
    if (!chosen) return Fail(prompt::NameTheAnswer(chosen.error(), "a context name argument"));
    name = *chosen;
    pesk::Info(name);
  }
  if (!kubeconfig::ContextExists(*cfg, name)) return Fail("context not found: " + name);
  // The current context goes into the file changes go to: it is the first
  // file read that exists, so its current-context wins when kubectl merges.
  auto s = kubeconfig::ModifyConfig(files->write, [&](kubeconfig::Config& c) {
    c.CurrentContext = name;
    return Ok();
  });
  if (!s) return s;
  pesk::Success("updated context");
  return Ok();
}

}  // namespace vx::cmd::kube

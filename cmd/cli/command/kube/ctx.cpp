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
  auto cfg = LoadUserKubeconfig(OnLoadFailure::UseNewModel);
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
  return kubeconfig::UpdateCurrentContext(*cfg, name);
}

}  // namespace vx::cmd::kube

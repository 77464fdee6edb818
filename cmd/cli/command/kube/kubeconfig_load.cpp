#include "cmd/cli/command/kube/kubeconfig_load.h"

#include "pesk/pesklog/log.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

Result<kubeconfig::Config> LoadUserKubeconfig(OnLoadFailure mode) {
  auto path = kubeconfig::DefaultPath();
  if (!path) return Fail(path.error());
  auto cfg = kubeconfig::Load(*path);
  if (cfg) return cfg;
  if (mode == OnLoadFailure::UseNewModelIfMissingOrEmpty && !kubeconfig::IsMissingOrEmpty(cfg.error())) {
    return Fail(cfg.error());
  }
  pesk::Errorf("error loading kubeconfig, proceeding trying to generate config anyway (%s)", cfg.error().Text());
  return kubeconfig::NewConfig();
}

}  // namespace vx::cmd::kube

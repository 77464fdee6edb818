#include "cmd/cli/command/kube/kubeconfig_load.h"

#include "pesk/pesklog/log.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

Result<kubeconfig::Files> UserKubeconfigFiles(const cli::CommandContext& cmd) {
  return kubeconfig::Locate(cmd.Has("kubeconfig") ? cmd.String("kubeconfig") : std::string());
}

Result<kubeconfig::Config> LoadUserKubeconfig(const kubeconfig::Files& files, OnLoadFailure mode) {
  auto cfg = kubeconfig::LoadMerged(files);
  if (cfg) return cfg;
  if (mode == OnLoadFailure::UseNewModelIfMissingOrEmpty && !kubeconfig::IsMissingOrEmpty(cfg.error())) {
    return Fail(cfg.error());
  }
  pesk::Errorf("error loading kubeconfig, proceeding trying to generate config anyway (%s)", cfg.error().Text());
  return kubeconfig::NewConfig();
}

}  // namespace vx::cmd::kube

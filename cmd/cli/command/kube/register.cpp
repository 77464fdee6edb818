#include "cmd/cli/command/kube/actions.h"

namespace vx::cmd::kube {

void RegisterActions(cli::ActionRegistry& r) {
  r.Add("kube credentials", Credentials);
  r.Add("kube cluster list", ClusterList);
  r.Add("kube config update", ConfigUpdate);
  r.Add("kube update-kubeconfig", ConfigUpdate);
  r.Add("kube ctx", Ctx);
}

}  // namespace vx::cmd::kube

// `vx kube config update` (and `vx kube update-kubeconfig`).
#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/command/kube/entries.h"
#include "cmd/cli/command/kube/kubeconfig_load.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

Status ConfigUpdate(const cli::CommandContext& cmd) {
  const std::string server_address = cmd.String("server-address");
  pesk::Debugf("using server address %s", server_address);
  auto cfg = LoadUserKubeconfig(OnLoadFailure::UseNewModelIfMissingOrEmpty);
  if (!cfg) return Fail(cfg.error());

  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  auto c = clientcert::NewCloudClient(cmd.Ctx(), cmd.String("api-url"));
  if (!c) return Fail(c.error());
  auto resp = (*c)->ListKubernetesClustersWithResponse(cmd.Ctx(), *org, {types::kFilterAll});
  if (!resp) return Fail(resp.error());
  std::vector<std::string> slugs;
  if (resp->JSON200) {
    for (const auto& cl : resp->JSON200->clusters) slugs.push_back(cl.slug);
  }
  if (slugs.empty()) {
    pesk::Info("You do not have any clusters, kube config kept unchanged.");
    return Ok();
  }
  auto ca = clientcert::FetchCertificateAuthority(cmd.Ctx(), **c, *org);
  if (!ca) return Fail(ca.error());

  if (auto s = ReplaceOwnedEntries(*cfg, slugs, server_address, *ca); !s) return s;
  auto path = kubeconfig::DefaultPath();
  if (!path) return Fail(path.error());
  if (auto s = kubeconfig::SaveConfig(*cfg); !s) return s;
  pesk::Successf("updated kubeconfig: %s", *path);
  return Ok();
}

}  // namespace vx::cmd::kube

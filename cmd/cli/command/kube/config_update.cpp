// `vx kube config update` (and `vx kube update-kubeconfig`).
#include <fmt/format.h>

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/command/kube/entries.h"
#include "cmd/cli/command/kube/kubeconfig_load.h"
#include "cmd/cli/org_resources.h"
#include "internal/build/build.h"
#include "pesk/pesklog/log.h"
#include "pkg/clientcert/service.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

namespace {

// The endpoints this run uses that differ from the built-in ones: kubectl
// runs the plug-in without our flags or, perhaps, our environment.
std::vector<kubeconfig::ExecEnvVar> EndpointEnv(const cli::CommandContext& cmd) {
  struct Endpoint {
    const char* flag;
    const char* env;
    std::string_view fallback;
  };
  const Endpoint endpoints[] = {{"api-url", "VX_API_URL", build::DefaultAPIURL()},
                                {"auth-url", "VX_AUTH_URL", build::DefaultAuthURL()}};
  std::vector<kubeconfig::ExecEnvVar> env;
  for (const auto& e : endpoints) {
    std::string value = cmd.String(e.flag);
    if (value == e.fallback) continue;
    kubeconfig::ExecEnvVar var;
    var.Name = e.env;
    var.Value = value;
    env.push_back(std::move(var));
  }
  return env;
}

std::string InstallHint() {
  return fmt::format(
      "vx, the Velmora Cloud CLI, signs kubectl in to this cluster. Install it ({}), make sure 'vx' is on your "
      "PATH, and sign in with 'vx login'.",
      build::ProductURL());
}

void LogNames(const char* what, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  pesk::Infof("%s: %s", what, joined);
}

}  // namespace

Status ConfigUpdate(const cli::CommandContext& cmd) {
  const std::string server_address = cmd.String("server-address");
  pesk::Debugf("using server address %s", server_address);
  auto files = UserKubeconfigFiles(cmd);
  if (!files) return Fail(files.error());
  const std::string& path = files->write;
  // Checked before any call to the service: a file we could not write back
  // without losing its entries stops the command here.
  auto first = LoadUserKubeconfig({{path}, path}, OnLoadFailure::UseNewModelIfMissingOrEmpty);
  if (!first) return Fail(first.error());

  auto cloud = cli::CurrentOrgClient(cmd);
  if (!cloud) return Fail(cloud.error());
  auto clusters = OrgClusters(cmd.Ctx(), *cloud->api, cloud->org);
  if (!clusters) return Fail(clusters.error());
  std::vector<std::string> slugs;
  for (const auto& cl : *clusters) slugs.push_back(cl.slug);
  if (slugs.empty()) {
    pesk::Info("You do not have any clusters, kube config kept unchanged.");
    return Ok();
  }
  auto ca = clientcert::FetchCertificateAuthority(cmd.Ctx(), *cloud->api, cloud->org);
  if (!ca) return Fail(ca.error());

  EntryOptions opts{.server_address = server_address,
                    .ca_data = *ca,
                    .env = EndpointEnv(cmd),
                    .install_hint = InstallHint(),
                    .cache_credentials = cmd.Has("cache-credentials") && cmd.Bool("cache-credentials")};
  // The file as it is now, not as it was before the calls above: kubectl
  // may have written it meanwhile.
  ContextChanges changes;
  auto s = kubeconfig::ModifyConfig(path, [&](kubeconfig::Config& cfg) {
    const kubeconfig::Config before = cfg;
    if (auto r = ReplaceOwnedEntries(cfg, slugs, opts); !r) return r;
    changes = OwnedContextChanges(before, cfg);
    return Ok();
  });
  if (!s) return s;
  pesk::Successf("updated kubeconfig: %s", path);
  LogNames("added contexts", changes.added);
  LogNames("refreshed contexts", changes.refreshed);
  LogNames("removed contexts", changes.removed);
  return Ok();
}

}  // namespace vx::cmd::kube

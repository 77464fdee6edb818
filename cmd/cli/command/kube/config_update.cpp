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
#include "pkg/kubeconfig/location.h"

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
  // Checked before any call to the service: a file we could not write back
  // without losing its entries stops the command here.
  auto first = LoadUserKubeconfig(*files, OnLoadFailure::UseNewModelIfMissingOrEmpty);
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

  const EntryOptions run{.server_address = server_address,
                         .ca_data = *ca,
                         .env = EndpointEnv(cmd),
                         .install_hint = InstallHint(),
                         .cache_credentials = cmd.Has("cache-credentials") && cmd.Bool("cache-credentials")};
  // A refresh keeps what the existing entries have unless this run says otherwise.
  const GivenOptions given{.server_address = cmd.IsSet("server-address"),
                           .cache_credentials = cmd.Has("cache-credentials") && cmd.IsSet("cache-credentials"),
                           .env = cmd.IsSet("api-url") || cmd.IsSet("auth-url")};
  // The files as they are now, not as they were before the calls above:
  // kubectl may have written them meanwhile.
  ContextChanges changes;
  auto s = kubeconfig::ModifyConfigs(*files, [&](std::vector<kubeconfig::Config>& parts, size_t write_index) {
    const kubeconfig::Config before = kubeconfig::MergeParts(parts);
    kubeconfig::Config fresh = kubeconfig::NewConfig();
    for (const auto& slug : slugs) {
      if (auto r = AddClusterEntries(fresh, slug, OptionsFor(slug, run, given, before)); !r) return r;
    }
    PlaceOwnedEntries(parts, write_index, fresh);
    changes = OwnedContextChanges(before, kubeconfig::MergeParts(parts));
    return Ok();
  });
  if (!s) return s;
  pesk::Successf("updated kubeconfig: %s", files->write);
  LogNames("added contexts", changes.added);
  LogNames("refreshed contexts", changes.refreshed);
  LogNames("removed contexts", changes.removed);
  return Ok();
}

}  // namespace vx::cmd::kube

#include "cmd/cli/command/kube/entries.h"

#include <algorithm>

#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::cmd::kube {

namespace {

template <class T>
void RemoveOwned(std::vector<T>& entries) {
  std::erase_if(entries, [](const T& e) { return e.Name.starts_with(kEntryPrefix); });
}

struct Role {
  const char* user;     // the Kubernetes user vx impersonates
  const char* context;  // suffix of the context name
};
constexpr Role kRoles[] = {{"velmora-readonly", "ReadOnly"}, {"velmora-admin", "Admin"}};

std::vector<std::string> OwnedContexts(const kubeconfig::Config& c) {
  std::vector<std::string> out;
  for (const auto& ctx : c.Contexts) {
    if (ctx.Name.starts_with(kEntryPrefix)) out.push_back(ctx.Name);
  }
  return out;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

void RemoveOwnedEntries(kubeconfig::Config& c) {
  RemoveOwned(c.Users);
  RemoveOwned(c.Contexts);
  RemoveOwned(c.Clusters);
}

Status AddClusterEntries(kubeconfig::Config& c, const std::string& slug, const EntryOptions& opts) {
  const std::string prefix(kEntryPrefix);
  kubeconfig::ClusterConfig cluster;
  cluster.Name = prefix + slug;
  cluster.Cluster.Server = "https://" + slug + "." + opts.server_address;
  cluster.Cluster.CertificateAuthorityData = opts.ca_data;
  if (auto s = kubeconfig::AddCluster(c, &cluster); !s) return s;

  for (const Role& role : kRoles) {
    kubeconfig::UserConfig user;
    user.Name = prefix + slug + ":" + role.user;
    user.User.As = role.user;
    kubeconfig::ExecConfig& exec = user.User.Exec.emplace();
    exec.Command = "vx";
    exec.Args = {"kube", "credentials"};
    if (opts.cache_credentials) {
      // The cache keeps one certificate per cluster and role.
      exec.Args.insert(exec.Args.end(), {"--cache", "--cluster", slug, "--role", role.user});
    }
    exec.Env = opts.env;
    exec.APIVersion = "client.authentication.k8s.io/v1";
    exec.InstallHint = opts.install_hint;
    exec.InteractiveMode = kubeconfig::kIfAvailableExecInteractiveMode;
    if (auto s = kubeconfig::AddUser(c, &user); !s) return s;

    kubeconfig::ContextConfig context;
    context.Name = prefix + slug + ":" + role.context;
    context.Context.Cluster = cluster.Name;
    context.Context.User = user.Name;
    if (auto s = kubeconfig::AddContext(c, &context); !s) return s;
  }
  return Ok();
}

Status ReplaceOwnedEntries(kubeconfig::Config& c, const std::vector<std::string>& slugs, const EntryOptions& opts) {
  RemoveOwnedEntries(c);
  for (const auto& slug : slugs) {
    if (auto s = AddClusterEntries(c, slug, opts); !s) return s;
  }
  return Ok();
}

ContextChanges OwnedContextChanges(const kubeconfig::Config& before, const kubeconfig::Config& after) {
  const auto old_names = OwnedContexts(before);
  const auto new_names = OwnedContexts(after);
  ContextChanges out;
  for (const auto& n : new_names) (Contains(old_names, n) ? out.refreshed : out.added).push_back(n);
  for (const auto& n : old_names) {
    if (!Contains(new_names, n)) out.removed.push_back(n);
  }
  return out;
}

}  // namespace vx::cmd::kube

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

}  // namespace

void RemoveOwnedEntries(kubeconfig::Config& c) {
  RemoveOwned(c.Users);
  RemoveOwned(c.Contexts);
  RemoveOwned(c.Clusters);
}

Status AddClusterEntries(kubeconfig::Config& c, const std::string& slug, const std::string& server_address,
                         const std::string& ca_data) {
  const std::string prefix(kEntryPrefix);
  kubeconfig::ClusterConfig cluster;
  cluster.Name = prefix + slug;
  cluster.Cluster.Server = "https://" + slug + "." + server_address;
  cluster.Cluster.CertificateAuthorityData = ca_data;
  if (auto s = kubeconfig::AddCluster(c, &cluster); !s) return s;

  for (const Role& role : kRoles) {
    kubeconfig::UserConfig user;
    user.Name = prefix + slug + ":" + role.user;
    user.User.As = role.user;
    kubeconfig::ExecConfig& exec = user.User.Exec.emplace();
    exec.Command = "vx";
    exec.Args = {"kube", "credentials"};
    exec.APIVersion = "client.authentication.k8s.io/v1";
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

Status ReplaceOwnedEntries(kubeconfig::Config& c, const std::vector<std::string>& slugs,
                           const std::string& server_address, const std::string& ca_data) {
  RemoveOwnedEntries(c);
  for (const auto& slug : slugs) {
    if (auto s = AddClusterEntries(c, slug, server_address, ca_data); !s) return s;
  }
  return Ok();
}

}  // namespace vx::cmd::kube

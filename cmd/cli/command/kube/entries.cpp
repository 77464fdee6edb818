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
  cluster.Cluster.Server = opts.server_url.empty() ? "https://" + slug + "." + opts.server_address : opts.server_url;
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

namespace {

template <class T>
const T* Named(const std::vector<T>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.Name == name) return &e;
  return nullptr;
}

bool Caches(const kubeconfig::UserConfig& u) {
  return u.User.Exec &&
         std::find(u.User.Exec->Args.begin(), u.User.Exec->Args.end(), "--cache") != u.User.Exec->Args.end();
}

template <class T>
std::vector<std::string> OwnedNames(const std::vector<T>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.Name.starts_with(kEntryPrefix)) out.push_back(e.Name);
  return out;
}

// Moves the owned entries of `fresh` into the parts.
template <class T>
void Place(std::vector<T> kubeconfig::Config::*list, std::vector<kubeconfig::Config>& parts, size_t write_index,
           const kubeconfig::Config& fresh) {
  std::vector<std::vector<std::string>> held;
  for (auto& part : parts) {
    held.push_back(OwnedNames(part.*list));
    RemoveOwned(part.*list);
  }
  for (const auto& e : fresh.*list) {
    size_t target = write_index;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (Contains(held[i], e.Name)) {
        target = i;
        break;
      }
    }
    (parts[target].*list).push_back(e);
  }
}

// What a refresh changed for one owned context, for the "refreshed" line.
std::string WhatChanged(const kubeconfig::Config& before, const kubeconfig::Config& after, const std::string& name) {
  const auto* old_ctx = Named(before.Contexts, name);
  const auto* new_ctx = Named(after.Contexts, name);
  if (!old_ctx || !new_ctx) return "";
  std::vector<std::string> changes;
  const auto* old_cluster = Named(before.Clusters, old_ctx->Context.Cluster);
  const auto* new_cluster = Named(after.Clusters, new_ctx->Context.Cluster);
  if (old_cluster && new_cluster) {
    if (old_cluster->Cluster.Server != new_cluster->Cluster.Server)
      changes.push_back("server " + old_cluster->Cluster.Server + " -> " + new_cluster->Cluster.Server);
    if (old_cluster->Cluster.CertificateAuthorityData != new_cluster->Cluster.CertificateAuthorityData)
      changes.push_back("new CA certificate");
  }
  const auto* old_user = Named(before.Users, old_ctx->Context.User);
  const auto* new_user = Named(after.Users, new_ctx->Context.User);
  if (old_user && new_user) {
    if (Caches(*old_user) != Caches(*new_user))
      changes.push_back(Caches(*new_user) ? "credential caching on" : "credential caching off");
    const auto env = [](const kubeconfig::UserConfig& u) {
      return u.User.Exec ? u.User.Exec->Env : std::vector<kubeconfig::ExecEnvVar>{};
    };
    if (env(*old_user) != env(*new_user)) changes.push_back("new endpoint environment");
  }
  std::string out;
  for (const auto& c : changes) out += (out.empty() ? " (" : ", ") + c;
  return out.empty() ? out : out + ")";
}

}  // namespace

EntryOptions OptionsFor(const std::string& slug, const EntryOptions& run, const GivenOptions& given,
                        const kubeconfig::Config& existing) {
  EntryOptions opts = run;
  const std::string prefix(kEntryPrefix);
  // This cluster's own entries first, then any other owned ones.
  const kubeconfig::ClusterConfig* cluster = Named(existing.Clusters, prefix + slug);
  const kubeconfig::UserConfig* user = Named(existing.Users, prefix + slug + ":" + kRoles[0].user);
  if (!user) user = Named(existing.Users, prefix + slug + ":" + kRoles[1].user);
  if (!given.server_address) {
    if (cluster) {
      opts.server_url = cluster->Cluster.Server;
    } else {
      // Another cluster's "https://<its slug>.<address>" gives the address.
      for (const auto& c : existing.Clusters) {
        const std::string head = "https://" + c.Name.substr(std::min(c.Name.size(), prefix.size())) + ".";
        if (c.Name.starts_with(prefix) && c.Cluster.Server.starts_with(head)) {
          opts.server_address = c.Cluster.Server.substr(head.size());
          break;
        }
      }
    }
  }
  if (!user) {
    for (const auto& u : existing.Users) {
      if (u.Name.starts_with(prefix) && u.User.Exec) {
        user = &u;
        break;
      }
    }
  }
  if (user && user->User.Exec) {
    if (!given.cache_credentials) opts.cache_credentials = Caches(*user);
    if (!given.env) opts.env = user->User.Exec->Env;
  }
  return opts;
}

void PlaceOwnedEntries(std::vector<kubeconfig::Config>& parts, size_t write_index, const kubeconfig::Config& fresh) {
  Place(&kubeconfig::Config::Users, parts, write_index, fresh);
  Place(&kubeconfig::Config::Contexts, parts, write_index, fresh);
  Place(&kubeconfig::Config::Clusters, parts, write_index, fresh);
}

ContextChanges OwnedContextChanges(const kubeconfig::Config& before, const kubeconfig::Config& after) {
  const auto old_names = OwnedContexts(before);
  const auto new_names = OwnedContexts(after);
  ContextChanges out;
  for (const auto& n : new_names) {
    if (Contains(old_names, n)) out.refreshed.push_back(n + WhatChanged(before, after, n));
    else out.added.push_back(n);
  }
  for (const auto& n : old_names) {
    if (!Contains(new_names, n)) out.removed.push_back(n);
  }
  return out;
}

}  // namespace vx::cmd::kube

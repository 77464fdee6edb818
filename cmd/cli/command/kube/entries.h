// The kubeconfig entries vx owns: one cluster, two users and two contexts
// per registered cluster, all named with the "vx:" prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "pkg/kubeconfig/model.h"

namespace vx::cmd::kube {

inline constexpr std::string_view kEntryPrefix = "vx:";

// What the entries of one update share.
struct EntryOptions {
  std::string server_address{};  // host:port of the Kubernetes relay
  std::string ca_data{};         // the organization's CA as the service returned it
  // Set in the exec entries, so the plug-in kubectl runs talks to the same
  // service as the vx that wrote them (empty when vx runs with its defaults).
  std::vector<kubeconfig::ExecEnvVar> env{};
  // Shown by kubectl when it cannot find the plug-in.
  std::string install_hint{};
  // The plug-in keeps its credentials in the credential store (--cache).
  bool cache_credentials = false;
  // The cluster's whole server URL, when an existing entry's is kept
  // (else "https://<slug>.<server_address>").
  std::string server_url{};
};

// Which of EntryOptions this run's flags (or their variables) set.
struct GivenOptions {
  bool server_address = false;
  bool cache_credentials = false;
  bool env = false;  // --api-url / --auth-url
};

// The options for one cluster's entries: what this run gave, else what the
// cluster's existing "vx:" entries in `existing` have (the server URL,
// --cache, the exec env), else what other "vx:" entries have, else `run`.
EntryOptions OptionsFor(const std::string& slug, const EntryOptions& run, const GivenOptions& given,
                        const kubeconfig::Config& existing);

// Puts the owned entries of `fresh` into the parts of a KUBECONFIG list as
// kubectl would: an entry goes to the part that already holds its name (the
// first such), a new one to parts[write_index]; owned entries no longer in
// `fresh` leave the parts that hold them. Other entries stay as they are.
void PlaceOwnedEntries(std::vector<kubeconfig::Config>& parts, size_t write_index, const kubeconfig::Config& fresh);

// Removes every user, context and cluster whose name starts with "vx:";
// the others keep their order.
void RemoveOwnedEntries(kubeconfig::Config& c);

// Appends the cluster entry for the slug, then the read-only user and
// context, then the admin user and context.
Status AddClusterEntries(kubeconfig::Config& c, const std::string& slug, const EntryOptions& opts);

// Replaces all owned entries by those of the given clusters, in order.
Status ReplaceOwnedEntries(kubeconfig::Config& c, const std::vector<std::string>& slugs, const EntryOptions& opts);

// The owned context names of an update, as `before` and `after` show them.
struct ContextChanges {
  std::vector<std::string> added;
  std::vector<std::string> refreshed;  // "vx:prod:Admin" or "vx:prod:Admin (server https://a -> https://b)"
  std::vector<std::string> removed;
};
ContextChanges OwnedContextChanges(const kubeconfig::Config& before, const kubeconfig::Config& after);

}  // namespace vx::cmd::kube

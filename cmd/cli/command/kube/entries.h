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

// Removes every user, context and cluster whose name starts with "vx:";
// the others keep their order.
void RemoveOwnedEntries(kubeconfig::Config& c);

// Appends the cluster entry for the slug, then the read-only user and
// context, then the admin user and context.
Status AddClusterEntries(kubeconfig::Config& c, const std::string& slug, const std::string& server_address,
                         const std::string& ca_data);

// Replaces all owned entries by those of the given clusters, in order.
Status ReplaceOwnedEntries(kubeconfig::Config& c, const std::vector<std::string>& slugs,
                           const std::string& server_address, const std::string& ca_data);

}  // namespace vx::cmd::kube

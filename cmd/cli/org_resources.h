// What the commands on the current organization's resources share: the
// organization with the cloud API client, and the list of one kind of
// resource (`vx kube cluster list`, `vx pg databases list`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/context.h"
#include "pkg/client/client.h"

namespace vx::cli {

struct OrgClient {
  std::string org;
  std::shared_ptr<client::Client> api;
};

// The current organization, then the cloud API client of the stored login
// and the global --api-url (in this order: the first failure is reported).
Result<OrgClient> CurrentOrgClient(const CommandContext& cmd);

struct OrgResource {
  std::string id, slug, status;
};

// The organization's resources of one kind as the service lists them.
using ListOrgResources =
    std::function<Result<std::vector<OrgResource>>(const Context&, client::Client&, const std::string& org)>;

// --output json: [{"id", "slug", "status"}, ...]; else a table of them, or
// "You do not have any <plural> in your org: <org>" when there are none.
Status PrintOrgResources(const CommandContext& cmd, std::string_view plural, const ListOrgResources& list);

}  // namespace vx::cli

// Listing the cluster's namespaces, page by page, for registration.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/kube/config.h"

namespace vx::kube {

// Names of every namespace in the order the API server lists them, following
// continue tokens until the last page. Cancelled with ctx.
Result<std::vector<std::string>> ListNamespaces(const vx::Context& ctx, const Config& cfg, int page_size = 500);

// The message of a Kubernetes Status document, or a generic text for the status code.
std::string StatusErrorText(int status, const std::string& body);

}  // namespace vx::kube

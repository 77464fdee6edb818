// The worker token: given with --worker-token / WORKER_TOKEN, or, on a
// workstation, fetched from the REST API with the user's login.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/cli/context.h"

namespace vx::worker {

inline constexpr const char* kWorkerTokenName = "vx worker up";

struct WorkerToken {
  std::string id;
  std::string name;
};

// The worker-token operations of the organization-scoped REST API.
class WorkerTokenAPI {
 public:
  virtual ~WorkerTokenAPI() = default;
  virtual Result<std::vector<WorkerToken>> ListWorkerTokens(const Context& ctx) = 0;
  // Both return the new secret token.
  virtual Result<std::string> CreateWorkerToken(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::string> RegenerateWorkerToken(const Context& ctx, const std::string& token_id) = 0;
};

// Builds the API for the current organization with the user's stored login.
using WorkerTokenAPIFactory = std::function<Result<std::unique_ptr<WorkerTokenAPI>>(const cli::CommandContext&)>;
WorkerTokenAPIFactory DefaultWorkerTokenAPI();

Result<std::string> fetchWorkerToken(const cli::CommandContext& c, const WorkerTokenAPIFactory& api);

}  // namespace vx::worker

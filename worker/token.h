// The worker token: given with --worker-token / WORKER_TOKEN, or, on a
// workstation, fetched from the REST API with the user's login.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"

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

// Builds the API for the current organization with the user's stored login,
// against the REST API at api_url.
using WorkerTokenAPIFactory =
    std::function<Result<std::unique_ptr<WorkerTokenAPI>>(const Context& ctx, const std::string& api_url)>;
WorkerTokenAPIFactory DefaultWorkerTokenAPI();

// Where the token comes from: the given one, or (local runtime only) the REST API.
struct TokenOptions {
  std::string worker_token;  // --worker-token / WORKER_TOKEN
  std::string runtime;       // the global --runtime
  std::string api_url;       // the global --api-url
};

Result<std::string> fetchWorkerToken(const Context& ctx, const TokenOptions& opts, const WorkerTokenAPIFactory& api);

}  // namespace vx::worker

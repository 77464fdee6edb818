#include "worker/token.h"

#include "pesk/pesklog/log.h"

namespace vx::worker {

Result<std::string> fetchWorkerToken(const Context& ctx, const TokenOptions& opts,
                                     const WorkerTokenAPIFactory& factory) {
  if (!opts.worker_token.empty()) {
    pesk::Info("Using supplied worker token");
    return opts.worker_token;
  }
  if (opts.runtime != "local")
    return Fail(
        "the WORKER_TOKEN environment variable is not set. You can obtain a worker token from the Velmora Cloud "
        "dashboard.");
  pesk::Info(
      "Fetching a new worker token... (use the --worker-token flag or set the WORKER_TOKEN environment variable to "
      "use an existing worker token)");
  auto api = factory(ctx, opts.api_url);
  if (!api) return Fail(api.error());
  auto tokens = (*api)->ListWorkerTokens(ctx);
  if (!tokens) return Fail(tokens.error());
  for (const auto& t : *tokens)
    if (t.name == kWorkerTokenName) return (*api)->RegenerateWorkerToken(ctx, t.id);
  return (*api)->CreateWorkerToken(ctx, kWorkerTokenName);
}

}  // namespace vx::worker

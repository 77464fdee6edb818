#include "cmd/cli/command/worker/token.h"

#include "pesk/pesklog/log.h"

namespace vx::worker {

Result<std::string> fetchWorkerToken(const cli::CommandContext& c, const WorkerTokenAPIFactory& factory) {
  if (auto given = c.String("worker-token"); !given.empty()) {
    pesk::Info("Using supplied worker token");
    return given;
  }
  if (c.String("runtime") != "local")
    return Fail(
        "the WORKER_TOKEN environment variable is not set. You can obtain a worker token from the Velmora Cloud "
        "dashboard.");
  pesk::Info(
      "Fetching a new worker token... (use the --worker-token flag or set the WORKER_TOKEN environment variable to "
      "use an existing worker token)");
  auto api = factory(c);
  if (!api) return Fail(api.error());
  auto tokens = (*api)->ListWorkerTokens(c.Ctx());
  if (!tokens) return Fail(tokens.error());
  for (const auto& t : *tokens)
    if (t.name == kWorkerTokenName) return (*api)->RegenerateWorkerToken(c.Ctx(), t.id);
  return (*api)->CreateWorkerToken(c.Ctx(), kWorkerTokenName);
}

}  // namespace vx::worker

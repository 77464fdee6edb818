// The worker-token operations over the cloud REST client.
#include "cmd/cli/command/worker/token.h"

namespace vx::worker {

WorkerTokenAPIFactory DefaultWorkerTokenAPI() {
  return [](const cli::CommandContext&) -> Result<std::unique_ptr<WorkerTokenAPI>> {
    return Fail("fetching a worker token needs the cloud API client, which this build lacks; pass --worker-token");
  };
}

}  // namespace vx::worker

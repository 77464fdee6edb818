// The worker runtime: fetches the token, prepares the Postgres and
// Kubernetes targets once, then keeps the worker connected to the relay and
// serving streams until ctx is done.
#pragma once

#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "worker/relay.h"
#include "worker/run_loop.h"
#include "worker/token.h"

namespace vx::worker {

// What `vx worker up` configures, flag by flag.
struct Options {
  TokenOptions token;
  std::string relay_url;
  std::string k8s_cluster_name;
  std::string k8s_runtime;
  std::string k8s_dev_cluster_to_proxy_to;
  std::vector<std::string> postgres;  // "alias=connection string" values
  // Where to serve /healthz, /readyz and /metrics; empty: nowhere.
  std::string health_address;
  // Once stopped, how long running sessions may go on before they are cut.
  Clock::Duration shutdown_timeout = std::chrono::seconds(10);
  // Take SIGINT and SIGTERM here: the first stops the worker (sessions
  // drain), the second cuts what is still running.
  bool handle_signals = false;
  // Threads running the executor; 0: one per CPU the process may use.
  size_t threads = 0;
  // Streams one relay connection may carry; 0: what the descriptor limit allows.
  size_t max_streams = 0;
};

// Everything the runtime takes from outside; DefaultDeps() gives the real ones.
struct Deps {
  Clock* clock = nullptr;  // the health endpoints' time
  WorkerTokenAPIFactory token_api;
  RelayDeps relay;
};
Deps DefaultDeps(const Options& opts);

// Returns an error only when preparing fails; a done ctx ends it with Ok.
Status Run(const Context& ctx, const Options& opts, const Deps& deps);

}  // namespace vx::worker

// One connection attempt to the relay, and the loop that keeps a worker
// connected for as long as the command runs.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "worker/worker_client.h"
#include "lib/p2p/host.h"
#include "worker/health/worker_monitor.h"

namespace vx::worker {

namespace pb = ::velmoracloud::v1alpha2;

// A host connected to every relay peer of the attempt.
struct RelayConnection {
  std::shared_ptr<p2p::Host> host;
  std::vector<p2p::PeerId> relays;
};

// What a connection attempt is built from; the defaults are the real ones,
// tests replace them.
struct RelayDeps {
  std::function<Result<std::shared_ptr<WorkerServiceClient>>(const std::string& token,
                                                                     const std::string& relay_url)>
      new_client;
  std::function<Result<std::shared_ptr<p2p::Host>>(boost::asio::any_io_executor, p2p::PrivateKey)> new_host;
  std::function<Result<std::string>()> host_name;
};
RelayDeps DefaultRelayDeps();

struct RelayRequest {
  std::string token;
  std::string relay_url;
  std::vector<pb::KubernetesCluster> clusters;
  std::vector<pb::PostgresInstance> pg_instances;
};

// Fresh identity, GetPeers, Register, a new host, a connection to every relay peer.
Result<RelayConnection> connectToRelayHost(const Context& ctx, boost::asio::any_io_executor ex,
                                           const RelayRequest& req, const RelayDeps& deps);

// The relay refused the worker token. Every `vx worker up` in the local
// runtime regenerates the shared "vx worker up" token, which invalidates the
// one an earlier worker holds.
bool IsTokenRefused(const Error& e);
inline constexpr const char* kTokenRefusedHint =
    "the relay refused the worker token: another `vx worker up` may have replaced it (each one started without "
    "--worker-token regenerates the shared token); restart this worker, or give each worker its own token with "
    "--worker-token";

// The run loop's parts, injectable for tests.
struct RunLoopDeps {
  Clock* clock = nullptr;
  boost::asio::any_io_executor ex;
  std::function<Result<RelayConnection>(const Context&)> connect;
  // Runs the listeners of one connection (Serve with the prepared targets).
  std::function<boost::asio::awaitable<Status>(Context serving, std::shared_ptr<p2p::Host>)> serve;
  // When set, told each step of connecting (for the health endpoints).
  health::WorkerMonitor* monitor = nullptr;
};

// Connects with Fibonacci backoff, serves, and restarts on a disconnect or a
// listener failure, until ctx is done (then returns Ok: a requested stop).
Status RunRelayLoop(const Context& ctx, const RunLoopDeps& deps);

}  // namespace vx::worker

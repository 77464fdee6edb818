// One connection attempt to the relay: a fresh identity, GetPeers, Register,
// a new host and a connection to every relay peer.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/p2p/host.h"
#include "lib/base/blocking_pool.h"
#include "worker/worker_client.h"

namespace vx::worker {

// A host connected to every relay peer of the attempt.
struct RelayConnection {
  std::shared_ptr<p2p::Host> host;
  std::vector<p2p::PeerId> relays;
};

// What a connection attempt is built from; the defaults are the real ones,
// tests replace them.
struct RelayDeps {
  std::function<Result<std::shared_ptr<WorkerServiceClient>>(const std::string& token, const std::string& relay_url)>
      new_client;
  std::function<Result<std::shared_ptr<p2p::Host>>(boost::asio::any_io_executor, p2p::PrivateKey)> new_host;
  std::function<Result<std::string>()> host_name;
};
// Each relay connection of the real host carries up to max_streams streams.
RelayDeps DefaultRelayDeps(size_t max_streams);

struct RelayRequest {
  std::string token;
  std::string relay_url;
  std::vector<pb::KubernetesCluster> clusters;
  std::vector<pb::PostgresInstance> pg_instances;
};

// Runs on the host's executor; the WorkerService calls, which block, run on
// `calls`. When ctx ends, a dial in progress ends with it.
boost::asio::awaitable<Result<RelayConnection>> connectToRelayHost(Context ctx, std::shared_ptr<const RelayRequest> req,
                                                                   RelayDeps deps, BlockingPool& calls);

}  // namespace vx::worker

// The serving task of one relay connection: the three stream listeners.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/blocking_pool.h"
#include "worker/k8s.h"
#include "worker/pg_prepare.h"
#include "lib/base/context.h"
#include "lib/p2p/host.h"
#include "worker/listener_hooks.h"

namespace vx::worker {

// Runs the Kubernetes SPDY and HTTP listeners and the Postgres listener;
// returns the first error once all three have ended. Database connections
// are made on `connects`.
boost::asio::awaitable<Status> Serve(Context serving, std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                     std::vector<PostgresData> pg, std::string k8s_cluster_name, BlockingPool& connects,
                                     ListenerHooks hooks = {});

}  // namespace vx::worker

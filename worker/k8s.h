// The Kubernetes side of the worker: prepared once per command, served per
// relay connection by two stream listeners ("/libp2p-http", "/libp2p-spdy").
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/blocking_pool.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/p2p/host.h"
#include "worker/listener_hooks.h"
#include "proto/velmoracloud/v1alpha2/velmoracloud.pb.h"

namespace vx::worker {

// What the listeners need to reach the cluster (API server URL, transports,
// TLS settings); defined by the Kubernetes relay.
struct K8sTarget;

struct K8sPrepared {
  // Zero or one cluster, for registration.
  std::vector<::velmoracloud::v1alpha2::KubernetesCluster> clusters;
  // Empty when no cluster name was given.
  std::shared_ptr<const K8sTarget> target;
};

// Loads the cluster configuration and lists its namespaces; with an empty
// cluster name returns no cluster and does nothing else. Credential plug-ins
// run on blocking, which must outlive the executor the listeners serve on.
Result<K8sPrepared> PrepareK8s(const Context& ctx, const std::string& cluster_name, const std::string& k8s_runtime,
                               const std::string& dev_cluster_to_proxy_to, BlockingPool& blocking);

// Listener tasks; each ends at once without error when cluster_name is empty.
boost::asio::awaitable<Status> ServeK8sHTTP(std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                            std::string cluster_name, ListenerHooks hooks = {});
// Requests run under the serving context: a restart cancels them.
boost::asio::awaitable<Status> ServeK8sSPDY(Context serving, std::shared_ptr<p2p::Host> host, const K8sPrepared& k8s,
                                            std::string cluster_name, ListenerHooks hooks = {});

}  // namespace vx::worker

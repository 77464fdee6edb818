// Counts the Kubernetes relay's streams, bytes and answers for the worker's
// metrics, as an observer of the reverse proxy.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <memory>

#include "lib/kube/proxy.h"
#include "worker/metrics/worker_metrics.h"

namespace vx::worker {

// protocol: KubernetesHTTP or KubernetesSPDY.
std::shared_ptr<kube::ProxyObserver> NewK8sMetricsObserver(metrics::WorkerMetrics* m, metrics::Protocol protocol);

}  // namespace vx::worker

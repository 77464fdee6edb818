// What the stream listeners of one relay connection report to (the health
// endpoints); left empty, they report nothing.
#pragma once

#include <functional>

#include "worker/metrics/worker_metrics.h"

namespace vx::worker {

struct ListenerHooks {
  // Counts streams, bytes, database connection failures and answers.
  metrics::WorkerMetrics* metrics = nullptr;
  // Called by each listener once it is registered on the host.
  std::function<void()> serving;

  void Serving() const {
    if (serving) serving();
  }
};

}  // namespace vx::worker

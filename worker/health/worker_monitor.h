// What the health endpoints show, fed by the run loop (connection steps),
// the listeners (serving) and the relays (counters), and read by the
// health server on its own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/clock.h"
#include "worker/health/health_server.h"
#include "worker/health/relay_status.h"
#include "worker/metrics/process_metrics.h"
#include "worker/metrics/worker_metrics.h"

namespace vx::worker::health {

class WorkerMonitor {
 public:
  WorkerMonitor(Clock* clock, std::string version);

  metrics::WorkerMetrics& Metrics() { return metrics_; }
  RelayStatus& Status() { return status_; }
  const std::shared_ptr<Heartbeat>& EventLoopHeartbeat() { return heartbeat_; }

  // The run loop's steps.
  void Attempting(int attempt);
  void AttemptFailed(int attempt, Clock::Duration wait);
  // Returns the connection's number for its listeners' reports.
  uint64_t Connected(size_t relays);
  // How the relay peers of the connection are reached.
  void RelayLinks(std::vector<metrics::RelayLink> links);
  void Restarting();
  void Stopping();

  // What the listeners of the current connection report to.
  std::function<void()> ListenerServingReport();

  // The three endpoints, answering from this monitor.
  HealthEndpoints Endpoints();

 private:
  Clock* clock_;
  metrics::WorkerMetrics metrics_;
  metrics::ProcessMetrics process_;
  RelayStatus status_;
  std::shared_ptr<Heartbeat> heartbeat_;
};

}  // namespace vx::worker::health

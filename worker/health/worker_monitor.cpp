#include "worker/health/worker_monitor.h"

namespace vx::worker::health {

WorkerMonitor::WorkerMonitor(Clock* clock, std::string version)
    : clock_(clock), metrics_(std::move(version)), status_(clock), heartbeat_(std::make_shared<Heartbeat>(clock)) {}

void WorkerMonitor::Attempting(int attempt) {
  metrics_.AttemptStarted();
  status_.Attempting(attempt);
}

void WorkerMonitor::AttemptFailed(int attempt, Clock::Duration wait) { status_.AttemptFailed(attempt, wait); }

uint64_t WorkerMonitor::Connected(size_t relays) {
  metrics_.Connected(clock_->Now());
  return status_.Connected(relays);
}

void WorkerMonitor::RelayLinks(std::vector<metrics::RelayLink> links) {
  metrics_.SetRelayLinks(links);
  status_.SetLinks(std::move(links));
}

void WorkerMonitor::Restarting() {
  metrics_.Disconnected();
  metrics_.Restarted();
  status_.Disconnected();
}

void WorkerMonitor::Stopping() {
  metrics_.Disconnected();
  status_.Stopping();
}

std::function<void()> WorkerMonitor::ListenerServingReport() {
  return [this, gen = status_.Connection()] { status_.ListenerServing(gen); };
}

HealthEndpoints WorkerMonitor::Endpoints() {
  return HealthEndpoints{
      [this] { return heartbeat_->Alive(); },
      [this] { return status_.Ready(); },
      [this] {
        metrics::PrometheusText process;
        process_.Render(process);
        return metrics_.Render(clock_->Now()) + process.Take();
      },
      [this] { return status_.ReadyDetail(); },
  };
}

}  // namespace vx::worker::health

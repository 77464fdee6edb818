// What the stream listeners of one relay connection report to (the health
// endpoints); left empty, they report nothing.
#pragma once

#include <functional>
#include <memory>

#include "worker/metrics/worker_metrics.h"
#include "worker/sessions.h"

namespace vx::worker {

struct ListenerHooks {
  // Counts streams, bytes, database connection failures and answers.
  metrics::WorkerMetrics* metrics = nullptr;
  // Called by each listener once it is registered on the host.
  std::function<void()> serving;
  // Where the listener and its streams are registered for a graceful stop.
  std::shared_ptr<Sessions> sessions{};
  // The executor (another thread's event loop) for the next session's
  // database side; empty: sessions run on the listener's executor, beside
  // their connection.
  std::function<boost::asio::any_io_executor()> session_executor;

  void Serving() const {
    if (serving) serving();
  }
  std::shared_ptr<p2p::StreamListener> Track(std::shared_ptr<p2p::StreamListener> l) const {
    return sessions ? sessions->Track(std::move(l)) : l;
  }
};

}  // namespace vx::worker

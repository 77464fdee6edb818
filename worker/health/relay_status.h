// Whether the worker is ready to carry streams, and if not, why, in one
// line: the run loop reports each step of connecting, the listeners report
// when they serve. Updates come at connection changes only, never per
// stream or chunk, so a lock is fine here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/error.h"
#include "worker/metrics/worker_metrics.h"

namespace vx::worker::health {

class RelayStatus {
 public:
  explicit RelayStatus(Clock* clock) : clock_(clock) {}

  // How many stream listeners each connection starts (fixed by the
  // configuration once the targets are prepared).
  void ExpectListeners(int n);

  void Attempting(int attempt);
  void AttemptFailed(int attempt, Clock::Duration wait);
  // Returns the connection's number, which its listeners report with.
  uint64_t Connected(size_t relays);
  // The connection is being torn down.
  void Disconnected();
  void Stopping();
  // One listener of the connection numbered gen serves; a report from an
  // older connection counts for nothing.
  void ListenerServing(uint64_t gen);
  // How each relay peer of the connection is reached.
  void SetLinks(std::vector<metrics::RelayLink> links);
  // One line per relay peer when ready: "relay <id> at <address> over
  // <transport>, direct" (or "through proxy <url>"); "" otherwise.
  std::string ReadyDetail() const;
  // The number of the current (or last) connection.
  uint64_t Connection() const;

  // Ok when connected to at least one relay peer with every listener
  // serving; otherwise an error whose text says why.
  Status Ready() const;

 private:
  enum class Phase { Starting, Attempting, Waiting, Connected, Disconnected, Stopping };
  Clock* clock_;
  int listeners_ = 0;
  mutable std::mutex mu_;
  Phase phase_ = Phase::Starting;
  int attempt_ = 0;
  std::chrono::system_clock::time_point next_try_{};
  uint64_t gen_ = 0;
  size_t relays_ = 0;
  int serving_ = 0;
  std::vector<metrics::RelayLink> links_;
};

// The worker's event loop marks each turn of a periodic timer; a loop whose
// last mark is older than the limit is stuck. Before the first mark (the
// worker is still preparing its targets, which may take a while) the
// process counts as alive.
class Heartbeat {
 public:
  static constexpr std::chrono::seconds kInterval{1};
  static constexpr std::chrono::seconds kLimit{10};

  explicit Heartbeat(Clock* clock) : clock_(clock) {}
  void Beat();
  // Ok while the last beat is recent; otherwise why not.
  Status Alive() const;

 private:
  Clock* clock_;
  std::atomic<int64_t> last_ns_{kNotStarted};
  static constexpr int64_t kNotStarted = INT64_MIN;
};

}  // namespace vx::worker::health

// What the worker counts for its operator: relay connection, streams and
// bytes by protocol, Postgres connection failures, Kubernetes answers.
// Everything on the relay path is a relaxed atomic add; the few updates that
// take a lock (a new database alias, a failed database connection) are
// off the per-chunk path.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vx::worker::metrics {

// The stream protocols, by their label value: "pg", "http", "spdy".
enum class Protocol : uint8_t { Postgres, KubernetesHTTP, KubernetesSPDY };
inline constexpr size_t kProtocols = 3;
const char* ProtocolLabel(Protocol p);

// Bytes from the relay to the database or API server, and back.
enum class Direction : uint8_t { ToTarget, ToRelay };

// One protocol's counters on a cache line of their own, so that streams of
// different protocols do not contend.
struct alignas(64) ProtocolCounters {
  std::atomic<int64_t> active{0};
  std::atomic<uint64_t> total{0};
  std::array<std::atomic<uint64_t>, 2> bytes{};
};

// How the worker reaches one relay peer.
struct RelayLink {
  std::string peer;       // its peer ID
  std::string address;    // the multiaddr dialled
  std::string transport;  // "tcp", "ws", "wss"
  std::string proxy;      // the HTTP proxy's URL without credentials; "" when direct
};

class WorkerMetrics {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit WorkerMetrics(std::string version);
  WorkerMetrics(const WorkerMetrics&) = delete;
  WorkerMetrics& operator=(const WorkerMetrics&) = delete;

  // The relay connection, from the run loop.
  void AttemptStarted() { attempts_.fetch_add(1, std::memory_order_relaxed); }
  void Connected(TimePoint now);
  void Disconnected() {
    connected_.store(0, std::memory_order_relaxed);
    SetRelayLinks({});
  }
  // The links of the current connection (at connection changes only).
  void SetRelayLinks(std::vector<RelayLink> links);
  void Restarted() { restarts_.fetch_add(1, std::memory_order_relaxed); }

  ProtocolCounters& For(Protocol p) { return protocols_[static_cast<size_t>(p)]; }

  // Makes a database alias appear (at zero failures) before any failure.
  void AddPostgresDatabase(const std::string& alias);
  void PostgresConnectFailed(const std::string& alias);

  // One answer of the Kubernetes proxy, counted by status class (1xx to 5xx).
  void KubernetesAnswered(Protocol p, int status);

  // The exposition text; the connection's age is taken at now.
  std::string Render(TimePoint now) const;

 private:
  std::string version_;
  std::atomic<uint64_t> attempts_{0};
  std::atomic<uint64_t> restarts_{0};
  std::atomic<int> connected_{0};
  mutable std::mutex links_mu_;
  std::vector<RelayLink> links_;
  // Nanoseconds since the epoch of the last successful connection; 0: none yet.
  std::atomic<int64_t> last_connected_ns_{0};
  std::array<ProtocolCounters, kProtocols> protocols_{};
  // [protocol][class - 1]; only the two Kubernetes protocols are used.
  std::array<std::array<std::atomic<uint64_t>, 5>, kProtocols> k8s_answers_{};
  mutable std::mutex pg_mu_;
  std::map<std::string, uint64_t> pg_failures_;
};

// Counts one stream of a protocol for as long as it lives, and the bytes it
// relays. A tally made without metrics counts nothing.
class StreamTally {
 public:
  StreamTally() = default;
  StreamTally(WorkerMetrics* m, Protocol p);
  ~StreamTally();
  StreamTally(StreamTally&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  StreamTally& operator=(StreamTally&&) = delete;
  StreamTally(const StreamTally&) = delete;

  void Relayed(Direction d, size_t n) {
    if (c_) c_->bytes[static_cast<size_t>(d)].fetch_add(n, std::memory_order_relaxed);
  }

 private:
  ProtocolCounters* c_ = nullptr;
};

}  // namespace vx::worker::metrics

#include "worker/metrics/worker_metrics.h"

#include "worker/metrics/prometheus_text.h"

namespace vx::worker::metrics {

namespace {

constexpr std::array<Protocol, 2> kKubernetesProtocols = {Protocol::KubernetesHTTP, Protocol::KubernetesSPDY};
constexpr std::array<const char*, 5> kClassLabels = {"1xx", "2xx", "3xx", "4xx", "5xx"};

uint64_t Load(const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); }

}  // namespace

const char* ProtocolLabel(Protocol p) {
  switch (p) {
    case Protocol::Postgres: return "pg";
    case Protocol::KubernetesHTTP: return "http";
    case Protocol::KubernetesSPDY: return "spdy";
  }
  return "unknown";
}

WorkerMetrics::WorkerMetrics(std::string version) : version_(std::move(version)) {}

void WorkerMetrics::Connected(TimePoint now) {
  last_connected_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                           std::memory_order_relaxed);
  connected_.store(1, std::memory_order_relaxed);
}

void WorkerMetrics::SetRelayLinks(std::vector<RelayLink> links) {
  std::lock_guard lk(links_mu_);
  links_ = std::move(links);
}

void WorkerMetrics::AddPostgresDatabase(const std::string& alias) {
  std::lock_guard lk(pg_mu_);
  pg_failures_.try_emplace(alias, 0);
}

void WorkerMetrics::PostgresConnectFailed(const std::string& alias) {
  std::lock_guard lk(pg_mu_);
  ++pg_failures_[alias];
}

void WorkerMetrics::KubernetesAnswered(Protocol p, int status) {
  int cls = status / 100;
  if (cls < 1 || cls > 5) return;
  k8s_answers_[static_cast<size_t>(p)][static_cast<size_t>(cls - 1)].fetch_add(1, std::memory_order_relaxed);
}

std::string WorkerMetrics::Render(TimePoint now) const {
  PrometheusText t;
  t.Family("vx_worker_build_info", MetricType::Gauge, "Build of the running worker; always 1.");
  t.Sample("vx_worker_build_info", {{"version", version_}}, int64_t{1});

  t.Family("vx_worker_relay_connected", MetricType::Gauge, "1 while the worker is connected to the relay, else 0.");
  t.Sample("vx_worker_relay_connected", {}, int64_t{connected_.load(std::memory_order_relaxed)});
  t.Family("vx_worker_relay_connection_info", MetricType::Gauge,
           "1 for each relay peer the worker is connected to, with the address, transport and proxy in use.");
  {
    std::lock_guard lk(links_mu_);
    for (const auto& l : links_)
      t.Sample("vx_worker_relay_connection_info",
               {{"relay", l.peer},
                {"address", l.address},
                {"transport", l.transport},
                {"proxy", l.proxy.empty() ? "no" : "yes"}},
               int64_t{1});
  }
  t.Family("vx_worker_connection_attempts_total", MetricType::Counter, "Connection attempts to the relay.");
  t.Sample("vx_worker_connection_attempts_total", {}, Load(attempts_));
  t.Family("vx_worker_restarts_total", MetricType::Counter, "Restarts after a relay disconnect or a listener failure.");
  t.Sample("vx_worker_restarts_total", {}, Load(restarts_));

  // Before the first connection neither family has a sample.
  const int64_t last_ns = last_connected_ns_.load(std::memory_order_relaxed);
  t.Family("vx_worker_last_connection_timestamp_seconds", MetricType::Gauge,
           "Unix time of the last successful connection to the relay.");
  if (last_ns != 0) t.Sample("vx_worker_last_connection_timestamp_seconds", {}, static_cast<double>(last_ns) / 1e9);
  t.Family("vx_worker_time_since_last_connection_seconds", MetricType::Gauge,
           "Seconds since the last successful connection to the relay.");
  if (last_ns != 0) {
    const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const int64_t age = now_ns > last_ns ? now_ns - last_ns : 0;
    t.Sample("vx_worker_time_since_last_connection_seconds", {}, static_cast<double>(age) / 1e9);
  }

  t.Family("vx_worker_streams_active", MetricType::Gauge, "Streams being relayed now, by protocol.");
  for (size_t i = 0; i < kProtocols; ++i)
    t.Sample("vx_worker_streams_active", {{"protocol", ProtocolLabel(static_cast<Protocol>(i))}},
             protocols_[i].active.load(std::memory_order_relaxed));
  t.Family("vx_worker_streams_total", MetricType::Counter, "Streams accepted from the relay, by protocol.");
  for (size_t i = 0; i < kProtocols; ++i)
    t.Sample("vx_worker_streams_total", {{"protocol", ProtocolLabel(static_cast<Protocol>(i))}},
             Load(protocols_[i].total));
  t.Family("vx_worker_relayed_bytes_total", MetricType::Counter,
           "Bytes relayed, by protocol and direction (to_target: from the relay to the database or API server; "
           "to_relay: back).");
  for (size_t i = 0; i < kProtocols; ++i) {
    const char* p = ProtocolLabel(static_cast<Protocol>(i));
    t.Sample("vx_worker_relayed_bytes_total", {{"protocol", p}, {"direction", "to_target"}},
             Load(protocols_[i].bytes[static_cast<size_t>(Direction::ToTarget)]));
    t.Sample("vx_worker_relayed_bytes_total", {{"protocol", p}, {"direction", "to_relay"}},
             Load(protocols_[i].bytes[static_cast<size_t>(Direction::ToRelay)]));
  }

  t.Family("vx_worker_postgres_connection_failures_total", MetricType::Counter,
           "Failed connections to a Postgres database, by its alias.");
  {
    std::lock_guard lk(pg_mu_);
    for (const auto& [alias, n] : pg_failures_)
      t.Sample("vx_worker_postgres_connection_failures_total", {{"database", alias}}, n);
  }

  t.Family("vx_worker_kubernetes_requests_total", MetricType::Counter,
           "Kubernetes API requests answered, by protocol and status class.");
  for (Protocol p : kKubernetesProtocols)
    for (size_t c = 0; c < kClassLabels.size(); ++c)
      t.Sample("vx_worker_kubernetes_requests_total", {{"protocol", ProtocolLabel(p)}, {"code", kClassLabels[c]}},
               Load(k8s_answers_[static_cast<size_t>(p)][c]));
  return t.Take();
}

StreamTally::StreamTally(WorkerMetrics* m, Protocol p) : c_(m ? &m->For(p) : nullptr) {
  if (!c_) return;
  c_->total.fetch_add(1, std::memory_order_relaxed);
  c_->active.fetch_add(1, std::memory_order_relaxed);
}

StreamTally::~StreamTally() {
  if (c_) c_->active.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace vx::worker::metrics

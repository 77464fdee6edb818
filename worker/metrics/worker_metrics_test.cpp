#include "worker/metrics/worker_metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

namespace vx::worker::metrics {
namespace {

using std::chrono::seconds;
using TimePoint = WorkerMetrics::TimePoint;

// The samples of an exposition text, "name{labels}" -> value text, checking
// on the way that each sample belongs to the family announced before it.
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, family;
  while (std::getline(in, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("#", 0) == 0) continue;
    const size_t space = line.rfind(' ');
    std::string key = line.substr(0, space);
    EXPECT_EQ(key.substr(0, key.find('{')), family) << line;
    EXPECT_TRUE(out.emplace(key, line.substr(space + 1)).second) << "repeated sample " << key;
  }
  return out;
}

TEST(WorkerMetrics, FreshWorkerShowsEverySeriesAtZero) {
  WorkerMetrics m("0.11.0");
  auto s = Samples(m.Render(TimePoint{} + seconds(100)));
  EXPECT_EQ(s["vx_worker_build_info{version=\"0.11.0\"}"], "1");
  EXPECT_EQ(s["vx_worker_relay_connected"], "0");
  EXPECT_EQ(s["vx_worker_connection_attempts_total"], "0");
  EXPECT_EQ(s["vx_worker_restarts_total"], "0");
  for (const char* p : {"pg", "http", "spdy"}) {
    EXPECT_EQ(s[std::string("vx_worker_streams_active{protocol=\"") + p + "\"}"], "0");
    EXPECT_EQ(s[std::string("vx_worker_streams_total{protocol=\"") + p + "\"}"], "0");
    EXPECT_EQ(s[std::string("vx_worker_relayed_bytes_total{protocol=\"") + p + "\",direction=\"to_target\"}"], "0");
    EXPECT_EQ(s[std::string("vx_worker_relayed_bytes_total{protocol=\"") + p + "\",direction=\"to_relay\"}"], "0");
  }
  EXPECT_EQ(s["vx_worker_kubernetes_requests_total{protocol=\"spdy\",code=\"5xx\"}"], "0");
  EXPECT_FALSE(s.contains("vx_worker_kubernetes_requests_total{protocol=\"pg\",code=\"2xx\"}"));
  // Never connected: no age to show.
  EXPECT_FALSE(s.contains("vx_worker_time_since_last_connection_seconds"));
  EXPECT_FALSE(s.contains("vx_worker_last_connection_timestamp_seconds"));
}

TEST(WorkerMetrics, RelayConnection) {
  WorkerMetrics m("dev");
  m.AttemptStarted();
  m.AttemptStarted();
  m.Connected(TimePoint{} + seconds(1000));
  auto s = Samples(m.Render(TimePoint{} + seconds(1042)));
  EXPECT_EQ(s["vx_worker_relay_connected"], "1");
  EXPECT_EQ(s["vx_worker_connection_attempts_total"], "2");
  EXPECT_EQ(s["vx_worker_time_since_last_connection_seconds"], "42");
  EXPECT_EQ(s["vx_worker_last_connection_timestamp_seconds"], "1000");

  m.Disconnected();
  m.Restarted();
  // A clock that stepped back shows an age of zero, not a negative one.
  s = Samples(m.Render(TimePoint{} + seconds(990)));
  EXPECT_EQ(s["vx_worker_relay_connected"], "0");
  EXPECT_EQ(s["vx_worker_restarts_total"], "1");
  EXPECT_EQ(s["vx_worker_time_since_last_connection_seconds"], "0");
}

TEST(WorkerMetrics, StreamTallyCountsItsLifeAndBytes) {
  WorkerMetrics m("dev");
  {
    StreamTally a(&m, Protocol::Postgres);
    StreamTally b(&m, Protocol::Postgres);
    StreamTally moved(std::move(b));
    a.Relayed(Direction::ToTarget, 100);
    moved.Relayed(Direction::ToRelay, 7);
    auto s = Samples(m.Render(TimePoint{}));
    EXPECT_EQ(s["vx_worker_streams_active{protocol=\"pg\"}"], "2");
    EXPECT_EQ(s["vx_worker_streams_active{protocol=\"http\"}"], "0");
  }
  StreamTally none;  // without metrics: counts nothing, breaks nothing
  none.Relayed(Direction::ToTarget, 5);
  StreamTally null_metrics(nullptr, Protocol::KubernetesHTTP);
  auto s = Samples(m.Render(TimePoint{}));
  EXPECT_EQ(s["vx_worker_streams_active{protocol=\"pg\"}"], "0");
  EXPECT_EQ(s["vx_worker_streams_total{protocol=\"pg\"}"], "2");
  EXPECT_EQ(s["vx_worker_relayed_bytes_total{protocol=\"pg\",direction=\"to_target\"}"], "100");
  EXPECT_EQ(s["vx_worker_relayed_bytes_total{protocol=\"pg\",direction=\"to_relay\"}"], "7");
  EXPECT_EQ(s["vx_worker_streams_total{protocol=\"http\"}"], "0");
}

TEST(WorkerMetrics, PostgresFailuresByAlias) {
  WorkerMetrics m("dev");
  m.AddPostgresDatabase("main");
  m.AddPostgresDatabase("analytics");
  m.PostgresConnectFailed("analytics");
  m.PostgresConnectFailed("analytics");
  m.AddPostgresDatabase("analytics");  // adding again keeps the count
  auto s = Samples(m.Render(TimePoint{}));
  EXPECT_EQ(s["vx_worker_postgres_connection_failures_total{database=\"main\"}"], "0");
  EXPECT_EQ(s["vx_worker_postgres_connection_failures_total{database=\"analytics\"}"], "2");
}

TEST(WorkerMetrics, KubernetesAnswersByStatusClass) {
  WorkerMetrics m("dev");
  for (int status : {101, 200, 201, 204, 304, 403, 404, 502, 0, 99, 600, 1000})
    m.KubernetesAnswered(Protocol::KubernetesHTTP, status);
  m.KubernetesAnswered(Protocol::KubernetesSPDY, 101);
  auto s = Samples(m.Render(TimePoint{}));
  const std::map<std::string, std::string> want = {
      {"1xx", "1"}, {"2xx", "3"}, {"3xx", "1"}, {"4xx", "2"}, {"5xx", "1"}};
  for (const auto& [code, n] : want)
    EXPECT_EQ(s["vx_worker_kubernetes_requests_total{protocol=\"http\",code=\"" + code + "\"}"], n) << code;
  EXPECT_EQ(s["vx_worker_kubernetes_requests_total{protocol=\"spdy\",code=\"1xx\"}"], "1");
}

}  // namespace
}  // namespace vx::worker::metrics

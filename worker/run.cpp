#include "worker/run.h"

#include <malloc.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <optional>
#include <thread>

#include "internal/build/build.h"
#include "pesk/pesklog/log.h"
#include "worker/health/event_loop_probe.h"
#include "worker/health/health_server.h"
#include "worker/health/worker_monitor.h"
#include "worker/k8s.h"
#include "worker/pg_prepare.h"
#include "worker/serve.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {

// The executor thread that runs the host, the listeners and every stream.
class IoThread {
 public:
  IoThread() : ioc_(new asio::io_context), guard_(asio::make_work_guard(*ioc_)) {
    thread_ = std::thread([this] {
      ioc_->run();
      finished_.set_value();
    });
  }
  ~IoThread() {
    Stop(std::chrono::seconds(0));
    delete ioc_;
  }
  asio::any_io_executor Executor() { return ioc_->get_executor(); }

  // Lets running streams close their database connections for up to grace,
  // then stops whatever is left.
  void Stop(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return;
    guard_.reset();
    if (finished_.get_future().wait_for(grace) != std::future_status::ready) {
      ioc_->stop();
      // A database connection attempt still running on its own thread will
      // post its answer here: the context stays for the rest of the process.
      ioc_ = nullptr;
    }
    thread_.join();
  }

 private:
  asio::io_context* ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::promise<void> finished_;
  std::thread thread_;
};

}  // namespace

Deps DefaultDeps() { return Deps{&SystemClock(), DefaultWorkerTokenAPI(), DefaultRelayDeps()}; }

Status Run(const Context& ctx, const Options& opts, const Deps& deps) {
  // Threads that only connect to databases need no heap arenas of their
  // own: each arena would keep its own freed memory after a burst of
  // sessions (about 100 KB for each thread that ever ran).
  mallopt(M_ARENA_MAX, 2);

  // The health endpoints come first: a worker that cannot serve them does
  // not start at all.
  std::unique_ptr<health::WorkerMonitor> monitor;
  std::unique_ptr<health::HealthServer> health_server;
  if (!opts.health_address.empty()) {
    monitor = std::make_unique<health::WorkerMonitor>(deps.clock, std::string(build::Version()));
    auto server = health::HealthServer::Start(opts.health_address, monitor->Endpoints());
    if (!server) return Fail(server.error());
    health_server = std::move(*server);
    pesk::Infof("serving /healthz, /readyz and /metrics on %s", health_server->Address());
  }

  auto token = fetchWorkerToken(ctx, opts.token, deps.token_api);
  if (!token) return Fail(token.error());

  auto k8s = PrepareK8s(ctx, opts.k8s_cluster_name, opts.k8s_runtime, opts.k8s_dev_cluster_to_proxy_to);
  if (!k8s) return Fail(k8s.error());
  auto pg = PreparePgInstances(ctx, opts.postgres);
  if (!pg) return Fail(pg.error());
  if (monitor) {
    const bool serves_k8s = !opts.k8s_cluster_name.empty() && k8s->target;
    for (const auto& d : pg->data) monitor->Metrics().AddPostgresDatabase(d.Name);
    for (const auto& alias : pg->unreachable) monitor->Metrics().PostgresConnectFailed(alias);
    monitor->Status().ExpectListeners((pg->data.empty() ? 0 : 1) + (serves_k8s ? 2 : 0));
  }

  IoThread io;
  auto ex = io.Executor();
  std::optional<health::EventLoopProbe> probe;
  if (monitor) probe.emplace(ex, monitor->EventLoopHeartbeat());
  RelayRequest req{*token, opts.relay_url, k8s->clusters, pg->instances};
  RunLoopDeps loop;
  loop.clock = deps.clock;
  loop.ex = ex;
  loop.connect = [&](const Context& c) { return connectToRelayHost(c, ex, req, deps.relay); };
  const K8sPrepared& prepared_k8s = *k8s;
  const std::vector<PostgresData>& pg_data = pg->data;
  const std::string& cluster_name = opts.k8s_cluster_name;
  loop.monitor = monitor.get();
  loop.serve = [&](Context serving, std::shared_ptr<p2p::Host> host) {
    ListenerHooks hooks;
    if (monitor) hooks = ListenerHooks{&monitor->Metrics(), monitor->ListenerServingReport()};
    return Serve(serving, std::move(host), prepared_k8s, pg_data, cluster_name, std::move(hooks));
  };
  auto st = RunRelayLoop(ctx, loop);
  probe.reset();
  io.Stop(std::chrono::seconds(2));
  return st;
}

}  // namespace vx::worker

#include "worker/run.h"

#include <malloc.h>
#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "internal/build/build.h"
#include "pesk/pesklog/log.h"
#include "lib/base/blocking_pool.h"
#include "worker/capacity.h"
#include "worker/health/event_loop_probe.h"
#include "worker/health/health_server.h"
#include "worker/health/worker_monitor.h"
#include "worker/k8s.h"
#include "worker/open_files.h"
#include "worker/pg_prepare.h"
#include "worker/serve.h"
#include "worker/sessions.h"
#include "worker/stop_signals.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {

// Database connection attempts and Kubernetes credential plug-ins that may
// run at once; more wait for a free thread (each attempt holds one thread
// and one descriptor).
constexpr size_t kConnectThreads = 32;
// The WorkerService calls of the run loop, one attempt at a time.
constexpr size_t kCallThreads = 1;
// How long sessions may go on closing their database connections once the
// run loop has ended.
constexpr std::chrono::seconds kCloseGrace{2};

// An event loop of its own thread.
struct Lane : asio::io_context {
  Lane() : asio::io_context(1) {}
  void Shutdown() { shutdown(); }
};

// The loops go last, and the handlers still queued on any of them go before
// any loop does: they hold objects bound to each other's loops.
struct Lanes {
  std::vector<std::unique_ptr<Lane>> all;
  ~Lanes() {
    for (auto& l : all) l->Shutdown();
  }
};

}  // namespace

Deps DefaultDeps(const Options& opts) {
  size_t streams = opts.max_streams ? opts.max_streams : DefaultMaxStreams();
  return Deps{&SystemClock(), DefaultWorkerTokenAPI(), DefaultRelayDeps(streams)};
}

Status Run(const Context& ctx, const Options& opts, const Deps& deps) {
  // Threads that only connect to databases need no heap arenas of their
  // own: each arena would keep its own freed memory after a burst of
  // sessions (about 100 KB for each thread that ever ran).
  mallopt(M_ARENA_MAX, 2);

  const OpenFileLimit files = RaiseOpenFileLimit();
  auto limit_text = [](rlim_t l) { return l == RLIM_INFINITY ? std::string("unlimited") : std::to_string(l); };
  if (files.now != files.before)
    pesk::Debugf("open file limit raised from %s to %s", limit_text(files.before), limit_text(files.now));
  else pesk::Debugf("open file limit: %s", limit_text(files.now));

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

  // One event loop per thread, this thread's first; the pools are joined
  // before they go. The first runs the run loop, each host with its
  // connections and listeners, the signals and the health probe; with more,
  // each Postgres session's database side goes to one of the others in turn.
  // The loops share nothing but the sessions' hand-overs (BridgedStream).
  const size_t threads = opts.threads ? opts.threads : UsableCpus();
  Lanes loops;
  auto& lanes = loops.all;
  for (size_t i = 0; i < threads; ++i) lanes.push_back(std::make_unique<Lane>());
  asio::any_io_executor main = lanes[0]->get_executor();
  // A loop's epoll, wake-up and timer descriptors are made at its first
  // timer: make them now, so that they do not look like a session's later.
  std::vector<asio::steady_timer> wake_ups;
  for (auto& l : lanes) wake_ups.emplace_back(*l);
  BlockingPool connects(kConnectThreads);
  BlockingPool calls(kCallThreads);

  auto k8s = PrepareK8s(ctx, opts.k8s_cluster_name, opts.k8s_runtime, opts.k8s_dev_cluster_to_proxy_to, connects);
  if (!k8s) return Fail(k8s.error());
  auto pg = PreparePgInstances(ctx, opts.postgres);
  if (!pg) return Fail(pg.error());
  if (monitor) {
    const bool serves_k8s = !opts.k8s_cluster_name.empty() && k8s->target;
    for (const auto& d : pg->data) monitor->Metrics().AddPostgresDatabase(d.Name);
    for (const auto& alias : pg->unreachable) monitor->Metrics().PostgresConnectFailed(alias);
    monitor->Status().ExpectListeners((pg->data.empty() ? 0 : 1) + (serves_k8s ? 2 : 0));
  }

  std::optional<health::EventLoopProbe> probe;
  if (monitor) probe.emplace(main, monitor->EventLoopHeartbeat());

  auto req = std::make_shared<const RelayRequest>(RelayRequest{*token, opts.relay_url, k8s->clusters, pg->instances});
  RunLoopDeps loop;
  loop.connect = [req, &deps, &calls](Context c) { return connectToRelayHost(c, req, deps.relay, calls); };
  const K8sPrepared& prepared_k8s = *k8s;
  const std::vector<PostgresData>& pg_data = pg->data;
  const std::string& cluster_name = opts.k8s_cluster_name;
  loop.monitor = monitor.get();
  auto sessions = std::make_shared<Sessions>();
  loop.serve = [&](Context serving, std::shared_ptr<p2p::Host> host) {
    ListenerHooks hooks;
    if (monitor) {
      hooks.metrics = &monitor->Metrics();
      hooks.serving = monitor->ListenerServingReport();
    }
    hooks.sessions = sessions;
    if (threads > 1) {
      // Called on the first loop only.
      hooks.session_executor = [&lanes, next = size_t{0}]() mutable {
        next = next % (lanes.size() - 1) + 1;
        return asio::any_io_executor(lanes[next]->get_executor());
      };
    }
    return Serve(serving, std::move(host), prepared_k8s, pg_data, cluster_name, connects, std::move(hooks));
  };

  // The loop stops with ctx or at the first signal; the second one (or
  // the end of shutdown_timeout) cuts the sessions still running.
  StopSignals signals(main, ctx, opts.handle_signals);
  loop.drain = [&]() -> asio::awaitable<void> { co_await Drain(*sessions, opts.shutdown_timeout, signals.Hard()); };

  Status result = Ok();
  asio::co_spawn(main, RunRelayLoop(signals.Stop(), loop), [&](std::exception_ptr e, Status st) {
    result = e ? Fail("worker run loop failed with an exception") : std::move(st);
    // Connection attempts still waiting for the database give up.
    connects.Stop();
    probe.reset();
    signals.Close();
    for (auto& l : lanes) l->stop();
  });
  pesk::Debugf("serving on %d threads", static_cast<int>(threads));
  // Runs every loop, each on its own thread, until all are stopped or done.
  auto run_all = [&lanes](auto run) {
    std::vector<std::thread> more;
    for (size_t i = 1; i < lanes.size(); ++i)
      more.emplace_back([&lanes, i, run] {
        pthread_setname_np(pthread_self(), "vx-io");  // for top -H and the tests
        run(*lanes[i]);
      });
    run(*lanes[0]);
    for (auto& t : more) t.join();
  };
  {
    // The other loops wait for work until the first one ends.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
    for (size_t i = 1; i < lanes.size(); ++i) idle.push_back(asio::make_work_guard(*lanes[i]));
    run_all([](Lane& l) { l.run(); });
  }
  // Sessions get a moment to close their database connections; whatever is
  // left then is dropped with the loops.
  for (auto& l : lanes) l->restart();
  run_all([](Lane& l) { l.run_for(kCloseGrace); });
  return result;
}

}  // namespace vx::worker

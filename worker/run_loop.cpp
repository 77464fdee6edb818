#include "worker/run_loop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "lib/base/async.h"
#include "pesk/pesklog/log.h"
#include "worker/backoff.h"
#include "worker/on_done.h"

namespace vx::worker {

namespace asio = boost::asio;

bool IsTokenRefused(const Error& e) { return e.FindCode() == "unauthenticated"; }

namespace {

// What ends the wait of one connection. The serving result has one place:
// the serving task writes it once and never blocks, even when nobody waits.
class ConnectionWatch {
 public:
  enum class Reason { ServeError, Disconnected, Stopped };

  explicit ConnectionWatch(asio::any_io_executor ex) : wake_(ex) {}

  void PutResult(Status st) {
    if (result_) return;
    result_ = std::move(st);
    // A serving result without error does not end the wait.
    if (!*result_) wake_.Fire();
  }
  void Disconnected() {
    disconnected_ = true;
    wake_.Fire();
  }
  void Stop() {
    stopped_ = true;
    wake_.Fire();
  }
  asio::awaitable<Reason> Wait(Error* err) {
    co_await wake_.Wait();
    if (stopped_) co_return Reason::Stopped;
    if (result_ && !*result_) {
      *err = result_->error();
      co_return Reason::ServeError;
    }
    co_return Reason::Disconnected;
  }

 private:
  AsyncSignal wake_;
  std::optional<Status> result_;
  bool disconnected_ = false;
  bool stopped_ = false;
};

asio::awaitable<Result<RelayConnection>> ConnectWithRetry(const Context& ctx, const RunLoopDeps& deps, int restarts) {
  int attempt = 1;
  FibonacciBackoff backoff;
  for (;;) {
    pesk::Infof("attempting to connect to the relay server: attempt %d, restarts: %d", attempt, restarts);
    if (deps.monitor) deps.monitor->Attempting(attempt);
    auto conn = co_await deps.connect(ctx);
    if (conn) co_return conn;
    if (ctx.Done()) co_return Fail(ctx.Err().error());
    pesk::Infow("failed to reconnect due to the following error", "error", conn.error());
    if (IsTokenRefused(conn.error())) pesk::Error(kTokenRefusedHint);
    const auto wait = backoff.Next();
    if (deps.monitor) deps.monitor->AttemptFailed(attempt, wait);
    ++attempt;
    if (auto st = co_await deps.sleep(wait, ctx); !st) co_return Fail(st.error());
  }
}

// True when a relay of the attempt dropped before anyone listened for it.
bool RelayGone(p2p::Host& host, const std::vector<p2p::PeerId>& relays) {
  for (const auto& p : relays)
    if (host.ConnectednessTo(p) == p2p::Connectedness::NotConnected) return true;
  return false;
}

// How the connection reaches each relay peer, for the health endpoints.
std::vector<metrics::RelayLink> LinksOf(const RelayConnection& conn) {
  std::vector<metrics::RelayLink> links;
  for (const auto& p : conn.relays) {
    auto info = conn.host->ConnectionInfoTo(p);
    if (!info) continue;
    links.push_back({p.ToString(), info->addr.ToString(), info->transport, info->proxy});
  }
  return links;
}

}  // namespace

asio::awaitable<Status> RunRelayLoop(Context ctx, RunLoopDeps deps) {
  auto ex = co_await asio::this_coro::executor;
  if (!deps.sleep) deps.sleep = [](Clock::Duration d, Context ctx) { return SleepOn(d, std::move(ctx)); };
  for (int restarts = 0;; ++restarts) {
    auto conn = co_await ConnectWithRetry(ctx, deps, restarts);
    if (!conn) {
      if (deps.monitor) deps.monitor->Stopping();
      pesk::Info("stopping worker");
      co_return Ok();
    }
    if (deps.monitor) {
      deps.monitor->Connected(conn->relays.size());
      deps.monitor->RelayLinks(LinksOf(*conn));
    }
    auto host = conn->host;
    auto watch = std::make_shared<ConnectionWatch>(ex);
    auto sub = host->SubscribeConnectedness([watch](const p2p::ConnectednessEvent& ev) {
      if (ev.state == p2p::Connectedness::NotConnected) watch->Disconnected();
    });
    if (!sub) {
      host->Close();
      co_return Fail(sub.error());
    }
    if (RelayGone(*host, conn->relays)) watch->Disconnected();

    Context serving = Context::Background().WithCancel();
    asio::co_spawn(ex, deps.serve(serving, host), [watch](std::exception_ptr e, Status st) {
      if (e) st = Fail("serving task failed with an exception");
      watch->PutResult(std::move(st));
    });

    Error err;
    ConnectionWatch::Reason reason;
    {
      OnDoneOn stop(ex, ctx, [watch] { watch->Stop(); });
      reason = co_await watch->Wait(&err);
    }
    if (deps.monitor) {
      if (reason == ConnectionWatch::Reason::Stopped) deps.monitor->Stopping();
      else deps.monitor->Restarting();
    }
    switch (reason) {
      case ConnectionWatch::Reason::ServeError:
        pesk::Errorf("worker listerner servers closed with error, restarting worker: %s", err.Text());
        break;
      case ConnectionWatch::Reason::Disconnected:
        pesk::Info("relay server connection closed, restarting worker");
        break;
      case ConnectionWatch::Reason::Stopped: pesk::Info("stopping worker"); break;
    }
    if (reason == ConnectionWatch::Reason::Stopped && deps.drain) {
      // The relay sends new sessions to another worker while these finish.
      host->RefuseNewStreams();
      co_await deps.drain();
    }
    // The old connection's tasks are not waited for; their late results go
    // into the old watch and are dropped with it.
    serving.Cancel();
    host->Unsubscribe(*sub);
    host->Close();
    if (reason == ConnectionWatch::Reason::Stopped) co_return Ok();
  }
}

}  // namespace vx::worker

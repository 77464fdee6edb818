#include "worker/relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "worker/backoff.h"
#include "worker/sync_exec.h"
#include "pesk/pesklog/log.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {

// Waits on the command's thread for a host operation running on the
// executor; when ctx ends first, closes the host so that the operation ends.
Status AwaitConnect(const Context& ctx, asio::any_io_executor ex, std::shared_ptr<p2p::Host> host,
                    p2p::PeerInfo peer) {
  auto fut = asio::co_spawn(
      ex, [host, peer]() -> asio::awaitable<Status> { co_return co_await host->Connect(peer); }, asio::use_future);
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (ctx.Done()) {
      asio::post(ex, [host] { host->Close(); });
      if (fut.wait_for(std::chrono::seconds(5)) == std::future_status::ready) (void)fut.get();
      return ctx.Err();
    }
  }
  return fut.get();
}

}  // namespace

Result<RelayConnection> connectToRelayHost(const Context& ctx, asio::any_io_executor ex, const RelayRequest& req,
                                           const RelayDeps& deps) {
  auto key = p2p::PrivateKey::GenerateECDSAP256();
  if (!key) return Fail(key.error());
  auto client = deps.new_client(req.token, req.relay_url);
  if (!client) return Fail(client.error());
  auto peers = (*client)->GetPeers(ctx, pb::GetPeersRequest{});
  if (!peers) return Fail(peers.error());
  auto public_key = key->Public().Marshal();
  auto host_name = deps.host_name();
  if (!host_name) return Fail(host_name.error());

  pb::RegisterRequest reg;
  reg.set_worker_token(req.token);
  reg.set_public_key(std::string(public_key.begin(), public_key.end()));
  for (const auto& c : req.clusters) *reg.add_kubernetes_clusters() = c;
  for (const auto& p : req.pg_instances) *reg.add_postgres_instance() = p;
  reg.set_host_name(*host_name);
  auto registered = (*client)->Register(ctx, reg);
  if (!registered) return Fail(registered.error());
  pesk::Infof("worker registered with id: %s", registered->worker_id());

  auto host = RunOn(ex, [&] { return deps.new_host(ex, *key); });
  if (!host) return Fail(host.error());
  RelayConnection conn{*host, {}};
  auto discard = [&] { RunOn(ex, [&] { conn.host->Close(); }); };
  pesk::Infof("generated worker host id: %s", RunOn(ex, [&] { return conn.host->ID().ToString(); }));
  // Streams may come only from the relay peers named for this attempt: any
  // other peer that reaches the worker (for instance through a relay's
  // circuit) is refused. Peers are admitted just before they are dialled.
  auto admitted = std::make_shared<std::set<p2p::PeerId>>();
  RunOn(ex, [&] { conn.host->SetPeerGate([admitted](const p2p::PeerId& p) { return admitted->count(p) > 0; }); });

  for (const auto& h : peers->hosts()) {
    auto id = p2p::PeerId::Parse(h.id());
    if (!id) {
      discard();
      return Fail(id.error());
    }
    p2p::PeerInfo info{*id, {}};
    std::vector<std::string> addr_text;
    for (const auto& a : h.addresses()) {
      auto ma = p2p::Multiaddr::Parse(a);
      if (!ma) {
        discard();
        return Fail(ma.error());
      }
      addr_text.push_back(ma->ToString());
      info.addrs.push_back(std::move(*ma));
    }
    pesk::Infow("connecting to Relay", "host.id", id->ToString(), "host.addrs", addr_text);
    RunOn(ex, [&] { admitted->insert(*id); });
    if (auto st = AwaitConnect(ctx, ex, conn.host, info); !st) {
      discard();
      return Fail(st.error());
    }
    conn.relays.push_back(*id);
  }
  return conn;
}

bool IsTokenRefused(const Error& e) { return e.FindCode() == "unauthenticated"; }

namespace {

// What ends the wait of one connection. The serving result has one place:
// the serving task writes it once and never blocks, even when nobody waits.
class ConnectionWatch {
 public:
  enum class Reason { ServeError, Disconnected, Stopped };

  void PutResult(Status st) {
    std::lock_guard lk(mu_);
    if (result_) return;
    result_ = std::move(st);
    cv_.notify_all();
  }
  void Disconnected() {
    std::lock_guard lk(mu_);
    disconnected_ = true;
    cv_.notify_all();
  }
  void Stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // A serving result without error does not end the wait.
  Reason Wait(Error* err) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (stopped_) return Reason::Stopped;
      if (result_ && !*result_) {
        *err = result_->error();
        return Reason::ServeError;
      }
      if (disconnected_) return Reason::Disconnected;
      cv_.wait(lk);
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Status> result_;
  bool disconnected_ = false;
  bool stopped_ = false;
};

Result<RelayConnection> ConnectWithRetry(const Context& ctx, const RunLoopDeps& deps, int restarts) {
  int attempt = 1;
  FibonacciBackoff backoff;
  for (;;) {
    pesk::Infof("attempting to connect to the relay server: attempt %d, restarts: %d", attempt, restarts);
    if (deps.monitor) deps.monitor->Attempting(attempt);
    auto conn = deps.connect(ctx);
    if (conn) return conn;
    if (ctx.Done()) return Fail(ctx.Err().error());
    pesk::Infow("failed to reconnect due to the following error", "error", conn.error());
    if (IsTokenRefused(conn.error())) pesk::Error(kTokenRefusedHint);
    const auto wait = backoff.Next();
    if (deps.monitor) deps.monitor->AttemptFailed(attempt, wait);
    ++attempt;
    if (auto st = deps.clock->Sleep(ctx, wait); !st) return Fail(st.error());
  }
}

}  // namespace

Status RunRelayLoop(const Context& ctx, const RunLoopDeps& deps) {
  const auto ex = deps.ex;
  for (int restarts = 0;; ++restarts) {
    auto conn = ConnectWithRetry(ctx, deps, restarts);
    if (!conn) {
      if (deps.monitor) deps.monitor->Stopping();
      pesk::Info("stopping worker");
      return Ok();
    }
    if (deps.monitor) deps.monitor->Connected(conn->relays.size());
    auto host = conn->host;
    auto watch = std::make_shared<ConnectionWatch>();
    auto sub = RunOn(ex, [&] {
      return host->SubscribeConnectedness([watch](const p2p::ConnectednessEvent& ev) {
        if (ev.state == p2p::Connectedness::NotConnected) watch->Disconnected();
      });
    });
    if (!sub) {
      RunOn(ex, [&] { host->Close(); });
      return Fail(sub.error());
    }
    // A relay that dropped before the subscription sent its event to nobody.
    bool dropped = RunOn(ex, [&] {
      for (const auto& p : conn->relays)
        if (host->ConnectednessTo(p) == p2p::Connectedness::NotConnected) return true;
      return false;
    });
    if (dropped) watch->Disconnected();

    Context serving = Context::Background().WithCancel();
    asio::co_spawn(ex, deps.serve(serving, host),
                   [watch](std::exception_ptr e, Status st) {
                     if (e) st = Fail("serving task failed with an exception");
                     watch->PutResult(std::move(st));
                   });

    int cb = ctx.OnDone([watch] { watch->Stop(); });
    Error err;
    auto reason = watch->Wait(&err);
    ctx.RemoveCallback(cb);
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
      case ConnectionWatch::Reason::Stopped:
        pesk::Info("stopping worker");
        break;
    }
    // The old connection's tasks are not waited for; their late results go
    // into the old watch and are dropped with it.
    serving.Cancel();
    RunOn(ex, [&] {
      host->Unsubscribe(*sub);
      host->Close();
    });
    if (reason == ConnectionWatch::Reason::Stopped) return Ok();
  }
}

}  // namespace vx::worker

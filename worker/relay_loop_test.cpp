#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "worker/fake_host_test.h"
#include "worker/log_capture_test.h"
#include "worker/relay.h"
#include "worker/run_loop.h"
#include "worker/run_on_test.h"
#include "lib/connect/unary.h"

namespace vx::worker {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;

class Executor {
 public:
  Executor() : guard_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}
  ~Executor() {
    guard_.reset();
    ioc_.stop();
    thread_.join();
  }
  asio::any_io_executor Get() { return ioc_.get_executor(); }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

template <class Pred>
bool Eventually(Pred p) {
  for (int i = 0; i < 500; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

p2p::PeerId RandomPeer() { return p2p::PeerId::FromPublicKey(p2p::PrivateKey::GenerateEd25519()->Public()); }

asio::awaitable<Status> ServeNothing(Context, std::shared_ptr<p2p::Host>) { co_return Ok(); }

// Waits in virtual time.
std::function<asio::awaitable<Status>(Clock::Duration, Context)> SleepOnFake(FakeClock& clock) {
  return [&clock](Clock::Duration d, Context ctx) -> asio::awaitable<Status> { co_return clock.Sleep(ctx, d); };
}

// A connection attempt that answers at once.
using Attempt = std::function<Result<RelayConnection>(const Context&)>;
std::function<asio::awaitable<Result<RelayConnection>>(Context)> Async(Attempt attempt) {
  return [attempt](Context ctx) -> asio::awaitable<Result<RelayConnection>> { co_return attempt(ctx); };
}

Status RunLoopOn(asio::any_io_executor ex, const Context& ctx, RunLoopDeps deps) {
  return asio::co_spawn(ex, RunRelayLoop(ctx, std::move(deps)), asio::use_future).get();
}

TEST(RunRelayLoop, RefusingRelayBacksOffFibonacci) {
  LogCapture logs;
  Executor ex;
  FakeClock clock;
  Context ctx = Context::Background().WithCancel();
  int calls = 0;
  RunLoopDeps deps{Async([&](const Context&) -> Result<RelayConnection> {
                     if (++calls == 7) ctx.Cancel();
                     return Fail("dial tcp 127.0.0.1:1: connection refused");
                   }),
                   ServeNothing, SleepOnFake(clock)};
  ASSERT_TRUE(RunLoopOn(ex.Get(), ctx, deps));
  std::vector<Clock::Duration> want{seconds(1), seconds(2), seconds(3), seconds(5), seconds(8), seconds(13)};
  EXPECT_EQ(clock.Sleeps(), want);
  auto info = logs.Messages(pesk::Level::Info);
  for (int a = 1; a <= 7; ++a)
    EXPECT_TRUE(
        Contains(info, "attempting to connect to the relay server: attempt " + std::to_string(a) + ", restarts: 0"))
        << a;
  int failures = 0;
  for (const auto& l : logs.Lines())
    if (l.message == "failed to reconnect due to the following error") {
      ++failures;
      ASSERT_EQ(l.fields.size(), 1u);
      EXPECT_EQ(l.fields[0].key, "error");
    }
  EXPECT_EQ(failures, 6);
}

TEST(RunRelayLoop, RefusedTokenIsAnErrorWithAHint) {
  LogCapture logs;
  Executor ex;
  FakeClock clock;
  Context ctx = Context::Background().WithCancel();
  int calls = 0;
  RunLoopDeps deps{Async([&](const Context&) -> Result<RelayConnection> {
                     if (++calls == 4) ctx.Cancel();
                     if (calls == 1) return Fail("dial tcp 127.0.0.1:1: connection refused");
                     return Fail(connect::MakeConnectError("unauthenticated", "invalid worker token", 401));
                   }),
                   ServeNothing, SleepOnFake(clock)};
  ASSERT_TRUE(RunLoopOn(ex.Get(), ctx, deps));
  // The first failure is no refusal; the later ones are, each at error level.
  EXPECT_EQ(logs.Messages(pesk::Level::Error), (std::vector<std::string>(2, kTokenRefusedHint)));
  auto info = logs.Messages(pesk::Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "failed to reconnect due to the following error"), 3);
}

struct LoopHarness {
  LogCapture logs;
  Executor ex;
  FakeClock clock;
  Context ctx = Context::Background().WithCancel();
  p2p::PeerId relay = RandomPeer();
  std::mutex mu;
  std::vector<std::shared_ptr<FakeHost>> hosts;
  int fail_next = 0;
  std::future<Status> loop;
  Status result;

  RunLoopDeps Deps(std::function<asio::awaitable<Status>(Context, std::shared_ptr<p2p::Host>)> serve) {
    return RunLoopDeps{Async([this](const Context&) -> Result<RelayConnection> {
                         std::lock_guard lk(mu);
                         if (fail_next > 0) {
                           --fail_next;
                           return Fail("connection refused");
                         }
                         auto h = std::make_shared<FakeHost>(RandomPeer());
                         h->connected[relay] = true;
                         hosts.push_back(h);
                         return RelayConnection{h, {relay}};
                       }),
                       std::move(serve), SleepOnFake(clock)};
  }
  void Start(RunLoopDeps deps) {
    loop = asio::co_spawn(ex.Get(), RunRelayLoop(ctx, std::move(deps)), asio::use_future);
  }
  size_t HostCount() {
    std::lock_guard lk(mu);
    return hosts.size();
  }
  std::shared_ptr<FakeHost> Host(size_t i) {
    std::lock_guard lk(mu);
    return hosts.at(i);
  }
  bool Subscribed(size_t i) {
    auto h = Host(i);
    return RunOn(ex.Get(), [&] { return !h->subs.empty(); });
  }
  void Stop() {
    ctx.Cancel();
    result = loop.get();
  }
};

TEST(RunRelayLoop, DisconnectRestartsWithFreshBackoff) {
  LoopHarness h;
  h.Start(h.Deps(ServeNothing));
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 1 && h.Subscribed(0); }));
  // Another state or the serving task ending without error changes nothing.
  RunOn(h.ex.Get(), [&] { h.Host(0)->Emit(h.relay, p2p::Connectedness::Connected); });
  {
    std::lock_guard lk(h.mu);
    h.fail_next = 1;
  }
  RunOn(h.ex.Get(), [&] { h.Host(0)->Emit(RandomPeer(), p2p::Connectedness::NotConnected); });
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 2 && h.Subscribed(1); }));
  EXPECT_TRUE(h.Host(0)->closed);
  EXPECT_TRUE(RunOn(h.ex.Get(), [&] { return h.Host(0)->subs.empty(); }));
  h.Stop();
  EXPECT_TRUE(h.result);
  EXPECT_TRUE(h.Host(1)->closed);
  auto info = h.logs.Messages(pesk::Level::Info);
  std::vector<std::string> attempts;
  for (const auto& m : info)
    if (m.rfind("attempting", 0) == 0 || m.rfind("relay server", 0) == 0) attempts.push_back(m);
  EXPECT_EQ(attempts, (std::vector<std::string>{
                          "attempting to connect to the relay server: attempt 1, restarts: 0",
                          "relay server connection closed, restarting worker",
                          "attempting to connect to the relay server: attempt 1, restarts: 1",
                          "attempting to connect to the relay server: attempt 2, restarts: 1",
                      }));
  EXPECT_EQ(h.clock.Sleeps(), std::vector<Clock::Duration>{seconds(1)});
}

TEST(RunRelayLoop, ServeErrorRestarts) {
  LoopHarness h;
  std::atomic<int> serves{0};
  h.Start(h.Deps([&](Context, std::shared_ptr<p2p::Host>) -> asio::awaitable<Status> {
    if (serves++ == 0) co_return Fail("listen: protocol already taken");
    co_return Ok();
  }));
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 2 && h.Subscribed(1); }));
  h.Stop();
  EXPECT_TRUE(
      Contains(h.logs.Messages(pesk::Level::Error),
               "worker listerner servers closed with error, restarting worker: listen: protocol already taken"));
  EXPECT_TRUE(Contains(h.logs.Messages(pesk::Level::Info),
                       "attempting to connect to the relay server: attempt 1, restarts: 1"));
}

TEST(RunRelayLoop, RelayGoneBeforeSubscriptionRestarts) {
  LoopHarness h;
  auto deps = h.Deps(ServeNothing);
  auto inner = deps.connect;
  std::atomic<int> n{0};
  deps.connect = [&, inner](Context c) -> asio::awaitable<Result<RelayConnection>> {
    auto conn = co_await inner(c);
    // The first connection drops before anyone listens.
    if (conn && n++ == 0) std::static_pointer_cast<FakeHost>(conn->host)->connected[h.relay] = false;
    co_return conn;
  };
  h.Start(deps);
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 2 && h.Subscribed(1); }));
  h.Stop();
  EXPECT_TRUE(Contains(h.logs.Messages(pesk::Level::Info), "relay server connection closed, restarting worker"));
}

TEST(RunRelayLoop, MonitorFollowsEachStep) {
  LoopHarness h;
  health::WorkerMonitor monitor(&h.clock, "dev");
  monitor.Status().ExpectListeners(1);
  {
    std::lock_guard lk(h.mu);
    h.fail_next = 2;
  }
  std::atomic<int> serves{0};
  auto deps = h.Deps([&](Context, std::shared_ptr<p2p::Host>) -> asio::awaitable<Status> {
    // The first connection's listener never comes up; the second one's does.
    if (serves++ > 0) monitor.ListenerServingReport()();
    co_return Ok();
  });
  deps.monitor = &monitor;
  auto ready = [&] { return monitor.Status().Ready().has_value(); };
  auto why = [&] { return monitor.Status().Ready() ? std::string("ready") : monitor.Status().Ready().error().Text(); };
  h.Start(deps);
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 1 && h.Subscribed(0); }));
  EXPECT_EQ(why(), "listeners not serving yet: 0 of 1 started");
  RunOn(h.ex.Get(), [&] { h.Host(0)->Emit(h.relay, p2p::Connectedness::NotConnected); });
  ASSERT_TRUE(Eventually([&] { return h.HostCount() == 2 && ready(); }));
  auto text = monitor.Metrics().Render(h.clock.Now());
  EXPECT_NE(text.find("\nvx_worker_connection_attempts_total 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nvx_worker_restarts_total 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nvx_worker_relay_connected 1\n"), std::string::npos) << text;
  h.Stop();
  EXPECT_EQ(why(), "stopping");
  EXPECT_NE(monitor.Metrics().Render(h.clock.Now()).find("\nvx_worker_relay_connected 0\n"), std::string::npos);
}

// connectToRelayHost with a recording WorkerService and fake hosts.
struct RecordingService : WorkerServiceClient {
  std::vector<pb::RegisterRequest> registered;
  pb::GetPeersResponse peers;
  std::optional<Error> fail;
  Result<pb::GetPeersResponse> GetPeers(const Context&, const pb::GetPeersRequest&) override {
    if (fail) return Fail(*fail);
    return peers;
  }
  Result<pb::RegisterResponse> Register(const Context&, const pb::RegisterRequest& r) override {
    registered.push_back(r);
    pb::RegisterResponse resp;
    resp.set_worker_id("w-" + std::to_string(registered.size()));
    return resp;
  }
};

TEST(ConnectToRelayHost, RegistersFreshIdentityEachAttempt) {
  LogCapture logs;
  Executor ex;
  auto svc = std::make_shared<RecordingService>();
  auto relay = RandomPeer();
  auto* h = svc->peers.add_hosts();
  h->set_id(relay.ToString());
  h->add_addresses("/ip4/127.0.0.1/tcp/4001");
  std::vector<std::shared_ptr<FakeHost>> hosts;
  RelayDeps deps;
  deps.new_client = [&](const std::string& token,
                        const std::string& url) -> Result<std::shared_ptr<WorkerServiceClient>> {
    EXPECT_EQ(token, "tok");
    EXPECT_EQ(url, "http://relay");
    return std::shared_ptr<WorkerServiceClient>(svc);
  };
  deps.new_host = [&](asio::any_io_executor, p2p::PrivateKey key) -> Result<std::shared_ptr<p2p::Host>> {
    auto fh = std::make_shared<FakeHost>(p2p::PeerId::FromPublicKey(key.Public()));
    hosts.push_back(fh);
    return std::shared_ptr<p2p::Host>(fh);
  };
  deps.host_name = [] { return Result<std::string>("worker-box"); };
  auto req = std::make_shared<const RelayRequest>(RelayRequest{"tok", "http://relay", {}, {}});
  BlockingPool calls(1);
  auto attempt = [&] {
    return asio::co_spawn(ex.Get(), connectToRelayHost(Context::Background(), req, deps, calls), asio::use_future)
        .get();
  };

  for (int i = 0; i < 2; ++i) {
    auto conn = attempt();
    ASSERT_TRUE(conn) << conn.error().Text();
    ASSERT_EQ(conn->relays, std::vector<p2p::PeerId>{relay});
  }
  ASSERT_EQ(svc->registered.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& r = svc->registered[i];
    EXPECT_EQ(r.worker_token(), "tok");
    EXPECT_EQ(r.host_name(), "worker-box");
    EXPECT_EQ(r.kubernetes_clusters_size(), 0);
    EXPECT_EQ(r.postgres_instance_size(), 0);
    auto key = p2p::PublicKey::Unmarshal(p2p::Bytes(r.public_key().begin(), r.public_key().end()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Type(), p2p::KeyType::ECDSA);
    EXPECT_EQ(p2p::PeerId::FromPublicKey(*key), hosts[i]->ID());
    ASSERT_EQ(hosts[i]->dialed.size(), 1u);
    EXPECT_EQ(hosts[i]->dialed[0].addrs[0].ToString(), "/ip4/127.0.0.1/tcp/4001");
    // Only the relay peers of this attempt may reach the worker.
    ASSERT_TRUE(hosts[i]->gate);
    EXPECT_TRUE(hosts[i]->gate(relay));
    EXPECT_FALSE(hosts[i]->gate(RandomPeer()));
  }
  EXPECT_NE(svc->registered[0].public_key(), svc->registered[1].public_key());
  auto info = logs.Messages(pesk::Level::Info);
  EXPECT_TRUE(Contains(info, "worker registered with id: w-1"));
  EXPECT_TRUE(Contains(info, "generated worker host id: " + hosts[1]->ID().ToString()));
  EXPECT_TRUE(Contains(info, "connecting to Relay"));

  // Failures of any step fail the attempt; a host already made is closed.
  svc->fail = connect::MakeConnectError("unauthenticated", "invalid worker token", 401);
  auto unauth = attempt();
  ASSERT_FALSE(unauth);
  EXPECT_EQ(unauth.error().Text(), "unauthenticated: invalid worker token");
  svc->fail.reset();
  svc->peers.mutable_hosts(0)->set_id("not-a-peer-id");
  EXPECT_FALSE(attempt());
  EXPECT_TRUE(hosts.back()->closed);
  svc->peers.mutable_hosts(0)->set_id(relay.ToString());
  svc->peers.mutable_hosts(0)->set_addresses(0, "/ip4/999.0.0.1/tcp/1");
  EXPECT_FALSE(attempt());
  EXPECT_TRUE(hosts.back()->closed);
}

}  // namespace
}  // namespace vx::worker

// Interop of our host with go-libp2p peers (tests/p2p/gopeer).
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <sstream>

#include "lib/base/async.h"
#include "lib/p2p/protocols.h"
#include "lib/p2p/stream_io.h"
#include "tests/p2p/host_runner.h"
#include "tests/p2p/peer_process.h"
#include "tests/p2p/test_streams.h"

namespace vx::p2p::testing {
namespace {

struct GoPeer {
  std::unique_ptr<PeerProcess> proc;
  PeerId id;
  Multiaddr addr;
};

class GoInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindPeerProgram("tests/p2p/gopeer/bin/gopeer");
    if (program_.empty()) GTEST_SKIP() << "go peer not built (run scripts/setup-peers.sh)";
  }
  void TearDown() override {
    if (host_) runner_.Call([&] { host_->Close(); });
    host_.reset();
  }

  GoPeer StartGo(const std::string& key, const std::string& mode = "peer") {
    GoPeer p;
    p.proc = std::make_unique<PeerProcess>(std::vector<std::string>{program_, "-key", key, "-mode", mode});
    auto line = p.proc->ReadLine(std::chrono::seconds(30));
    EXPECT_TRUE(line && line->starts_with("PEER ")) << (line ? *line : "no output");
    if (!line) return p;
    std::istringstream in(*line);
    std::string word, id, addr;
    in >> word >> id >> addr;
    p.id = PeerId::Parse(id).value();
    p.addr = Multiaddr::Parse(addr).value();
    return p;
  }

  void CreateHost(bool ed25519 = false, HostOptions opts = {}) {
    auto key = ed25519 ? PrivateKey::GenerateEd25519() : PrivateKey::GenerateECDSAP256();
    ASSERT_TRUE(key.has_value());
    if (!opts.log) opts.log = DebugLogSink();
    auto h = Host::Create(runner_.executor(), *key, opts);
    ASSERT_TRUE(h.has_value()) << h.error().Text();
    host_ = *h;
    runner_.Call([&] {
      host_->SetStreamHandler(kEchoProtocol, EchoHandler);
      host_->SetStreamHandler(kResetProtocol, ResetHandler);
    });
  }

  // Connects and waits until the Go side has registered the connection too.
  Status Connect(const GoPeer& p) {
    auto st = runner_.Run([&]() { return host_->Connect(PeerInfo{p.id, {p.addr}}); });
    if (!st) return st;
    auto seen = p.proc->Command("wait-conn " + Us());
    if (seen != "OK wait-conn") return Fail(seen);
    return Ok();
  }

  Status EchoToGo(const GoPeer& p, size_t size) {
    return runner_.Run([&]() -> asio::awaitable<Status> {
      auto s = co_await host_->NewStream(p.id, std::string(kEchoProtocol));
      if (!s) co_return Fail(s.error());
      co_return co_await EchoThrough(*s, size);
    });
  }

  std::string Us() { return host_->ID().ToString(); }

  // Takes a reservation on a stock Go relay for the host (which never makes
  // one itself), so that the relay forwards CONNECTs to it.
  Result<int> Reserve(const GoPeer& relay) {
    return runner_.Run([&]() -> asio::awaitable<Result<int>> {
      auto s = co_await host_->NewStream(relay.id, std::string(kRelayHopProtocol));
      if (!s) co_return Fail(s.error());
      Bytes req = LengthPrefixed(EncodeHopReserve());
      auto st = co_await (*s)->Write(asio::buffer(req));
      if (!st) co_return Fail(st.error());
      auto msg = co_await ReadLengthPrefixed(**s, 4096);
      (*s)->Close();
      if (!msg) co_return Fail(msg.error());
      co_return DecodeHopStatus(*msg);
    });
  }

  HostRunner runner_;
  std::string program_;
  std::shared_ptr<Host> host_;
};

TEST_F(GoInterop, EcdsaHostServesGoStreamsIdentifyAndPing) {
  auto go = StartGo("ecdsa");
  CreateHost();
  auto st = Connect(go);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(runner_.Call([&] { return host_->ConnectednessTo(go.id); }), Connectedness::Connected);
  auto echo = go.proc->Command("echo " + Us() + " 1000 1");
  EXPECT_TRUE(echo.starts_with("OK echo")) << echo;
  auto ident = go.proc->Command("identify " + Us());
  EXPECT_TRUE(ident.starts_with("OK identify ECDSA vx-p2p/1.0 ")) << ident;
  for (const char* p : {kEchoProtocol, kIdentifyProtocol, kPingProtocol, kRelayStopProtocol})
    EXPECT_NE(ident.find(p), std::string::npos) << p << " missing in " << ident;
  auto ping = go.proc->Command("ping " + Us());
  EXPECT_TRUE(ping.starts_with("OK ping")) << ping;
  // A protocol added later reaches Go by identify push.
  auto later = runner_.Call([&] { return host_->Listen("/added/1.0.0"); });
  ASSERT_TRUE(later.has_value());
  std::string seen;
  for (int i = 0; i < 100 && seen.find("/added/1.0.0") == std::string::npos; ++i) {
    seen = go.proc->Command("identify " + Us());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(seen.find("/added/1.0.0"), std::string::npos) << seen;
}

TEST_F(GoInterop, LargeTransfersBothWays) {
  auto go = StartGo("ecdsa");
  CreateHost();
  ASSERT_TRUE(Connect(go).has_value());
  // Go -> us -> Go
  auto r = go.proc->Command("echo " + Us() + " 67108864 1");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  // us -> Go -> us
  auto st = EchoToGo(go, 64 << 20);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

TEST_F(GoInterop, ManyConcurrentStreams) {
  auto go = StartGo("ecdsa");
  CreateHost();
  ASSERT_TRUE(Connect(go).has_value());
  auto r = go.proc->Command("echo " + Us() + " 100000 200");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  // And 200 of ours at once towards Go.
  auto st = runner_.Run([&]() -> asio::awaitable<Status> {
    auto ex = co_await asio::this_coro::executor;
    auto left = std::make_shared<int>(200);
    auto first_error = std::make_shared<Status>(Ok());
    Notifier done(ex);
    for (int i = 0; i < 200; ++i) {
      asio::co_spawn(
          ex,
          [&, left, first_error]() -> asio::awaitable<void> {
            auto s = co_await host_->NewStream(go.id, std::string(kEchoProtocol));
            // Not a conditional expression with co_await in a branch: g++ 12 frees an invalid pointer there.
            Status one = Ok();
            if (s) {
              one = co_await EchoThrough(*s, 100000);
            } else {
              one = Fail(s.error());
            }
            if (!one && *first_error) *first_error = one;
            if (--*left == 0) done.NotifyAll();
          },
          asio::detached);
    }
    while (*left > 0) co_await done.Wait();
    co_return *first_error;
  });
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

TEST_F(GoInterop, ResetsFromEitherSide) {
  auto go = StartGo("ecdsa");
  CreateHost();
  ASSERT_TRUE(Connect(go).has_value());
  EXPECT_EQ(go.proc->Command("reset " + Us()), "OK reset");
  EXPECT_EQ(go.proc->Command("expect-reset " + Us()), "OK expect-reset");
  // We reset a stream to Go; Go must see a reset, and the connection lives on.
  auto st = runner_.Run([&]() -> asio::awaitable<Status> {
    auto s = co_await host_->NewStream(go.id, std::string(kEchoProtocol));
    if (!s) co_return Fail(s.error());
    co_await (*s)->Write(asio::buffer("hello", 5));
    char buf[5];
    auto r = co_await ReadExact(**s, asio::buffer(buf));
    if (!r) co_return r;
    (*s)->Reset();
    auto after = co_await (*s)->ReadSome(asio::buffer(buf));
    if (after || !after.error().Is(ErrStreamReset)) co_return Fail("read after reset did not fail with a reset");
    co_return Ok();
  });
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(EchoToGo(go, 1000).has_value());
}

TEST_F(GoInterop, GoClosingTheConnectionIsReported) {
  auto go = StartGo("ecdsa");
  CreateHost();
  std::mutex mu;
  std::vector<ConnectednessEvent> events;
  std::promise<void> gone;
  auto sub = runner_.Call([&] {
    return host_->SubscribeConnectedness([&](const ConnectednessEvent& ev) {
      std::lock_guard l(mu);
      events.push_back(ev);
      if (ev.state == Connectedness::NotConnected) gone.set_value();
    });
  });
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(Connect(go).has_value());
  EXPECT_EQ(go.proc->Command("close " + Us()), "OK close");
  ASSERT_EQ(gone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard l(mu);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].state, Connectedness::Connected);
  EXPECT_EQ(events[1].peer, go.id);
  EXPECT_EQ(runner_.Call([&] { return host_->ConnectednessTo(go.id); }), Connectedness::NotConnected);
}

TEST_F(GoInterop, VerifiesEveryRemoteKeyType) {
  CreateHost();
  for (const char* key : {"ed25519", "ecdsa", "secp256k1", "rsa"}) {
    SCOPED_TRACE(key);
    auto go = StartGo(key);
    auto st = Connect(go);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_TRUE(EchoToGo(go, 5000).has_value());
    // A wrong expected peer ID is refused by the handshake.
    auto other = PeerId::FromPublicKey(PrivateKey::GenerateEd25519()->Public());
    auto wrong = runner_.Run([&]() { return host_->Connect(PeerInfo{other, {go.addr}}); });
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().Text().find("peer ID mismatch"), std::string::npos) << wrong.error().Text();
  }
}

TEST_F(GoInterop, FallsBackOverUnusableAddresses) {
  auto go = StartGo("ecdsa");
  HostOptions o;
  o.dial_timeout = std::chrono::milliseconds(3000);
  CreateHost(false, o);
  auto closed_port = Multiaddr::Parse("/ip4/127.0.0.1/tcp/1").value();
  auto quic = Multiaddr::Parse("/ip4/127.0.0.1/udp/4001/quic-v1").value();
  auto ws = Multiaddr::Parse("/ip4/127.0.0.1/tcp/4001/ws").value();
  // The peer's name resolved through /dns4 is tried after the unusable ones.
  auto by_name = Multiaddr::Parse("/dns4/localhost/tcp/" + go.addr.Find("tcp")->value).value();
  auto st = runner_.Run([&]() { return host_->Connect(PeerInfo{go.id, {quic, closed_port, ws, by_name}}); });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  runner_.Call([&] { host_->Close(); });
  CreateHost(false, o);
  auto bad = runner_.Run([&]() { return host_->Connect(PeerInfo{go.id, {quic, closed_port}}); });
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("unsupported transport"), std::string::npos) << bad.error().Text();
  EXPECT_NE(bad.error().Text().find("/ip4/127.0.0.1/tcp/1"), std::string::npos) << bad.error().Text();
}

TEST_F(GoInterop, GoDialsOurListener) {
  auto go = StartGo("secp256k1");
  HostOptions o;
  o.listen_addrs.push_back(Multiaddr::Parse("/ip4/127.0.0.1/tcp/0").value());
  CreateHost(false, o);
  auto addr = runner_.Call([&] { return host_->ListenAddrs().at(0); });
  EXPECT_EQ(go.proc->Command("connect " + addr.ToString() + "/p2p/" + Us()), "OK connect");
  auto echo = go.proc->Command("echo " + Us() + " 1000000 8");
  EXPECT_TRUE(echo.starts_with("OK echo")) << echo;
  EXPECT_EQ(runner_.Call([&] { return host_->ConnectednessTo(go.id); }), Connectedness::Connected);
  EXPECT_TRUE(EchoToGo(go, 100000).has_value());
}

TEST_F(GoInterop, AcceptsConnectionsThroughGoRelay) {
  auto relay = StartGo("ed25519", "relay");
  auto dialer = StartGo("ecdsa");
  CreateHost();
  ASSERT_TRUE(Connect(relay).has_value());
  // The host makes no reservation itself; the test takes a slot for it so
  // that the stock relay forwards the dialer's CONNECT.
  auto reserved = Reserve(relay);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().Text();
  ASSERT_EQ(*reserved, kRelayOk);
  auto circuit = relay.addr.ToString() + "/p2p/" + relay.id.ToString() + "/p2p-circuit/p2p/" + Us();
  EXPECT_EQ(dialer.proc->Command("connect " + circuit), "OK connect");
  auto conns = dialer.proc->Command("conns " + Us());
  EXPECT_TRUE(conns.starts_with("OK conns 1 ")) << conns;
  EXPECT_NE(conns.find("relayed=true"), std::string::npos) << conns;
  auto echo = dialer.proc->Command("echo " + Us() + " 1000000 4");
  EXPECT_TRUE(echo.starts_with("OK echo")) << echo;
  EXPECT_EQ(runner_.Call([&] { return host_->ConnectednessTo(dialer.id); }), Connectedness::Connected);
}

TEST_F(GoInterop, PeerGateAdmitsOnlyItsPeers) {
  auto relay = StartGo("ed25519", "relay");
  auto stranger = StartGo("ecdsa");
  HostOptions o;
  o.listen_addrs.push_back(Multiaddr::Parse("/ip4/127.0.0.1/tcp/0").value());
  o.peer_gate = [admitted = relay.id](const PeerId& p) { return p == admitted; };
  CreateHost(false, o);
  ASSERT_TRUE(Connect(relay).has_value());
  auto reserved = Reserve(relay);
  ASSERT_TRUE(reserved.has_value()) << reserved.error().Text();
  ASSERT_EQ(*reserved, kRelayOk);
  auto echo = relay.proc->Command("echo " + Us() + " 100000 2");
  EXPECT_TRUE(echo.starts_with("OK echo")) << echo;

  // Through the relay: the stop request is refused.
  auto circuit = relay.addr.ToString() + "/p2p/" + relay.id.ToString() + "/p2p-circuit/p2p/" + Us();
  auto relayed = stranger.proc->Command("connect " + circuit);
  EXPECT_TRUE(relayed.starts_with("ERR")) << relayed;
  // Directly: the connection is dropped after the handshake, no stream gets through.
  auto addr = runner_.Call([&] { return host_->ListenAddrs().at(0); });
  stranger.proc->Command("connect " + addr.ToString() + "/p2p/" + Us());
  auto refused = stranger.proc->Command("echo " + Us() + " 1000 1");
  EXPECT_TRUE(refused.starts_with("ERR")) << refused;
  EXPECT_EQ(runner_.Call([&] { return host_->ConnectednessTo(stranger.id); }), Connectedness::NotConnected);

  // The admitted peer is unaffected; a new gate that refuses it closes its connection.
  echo = relay.proc->Command("echo " + Us() + " 1000 1");
  EXPECT_TRUE(echo.starts_with("OK echo")) << echo;
  runner_.Call([&] { host_->SetPeerGate([](const PeerId&) { return false; }); });
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = runner_.Call([&] { return host_->ConnectednessTo(relay.id); }) == Connectedness::NotConnected;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace vx::p2p::testing

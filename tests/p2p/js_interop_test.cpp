// Interop of our host (Ed25519 identity: js-libp2p knows no ECDSA peer IDs)
// with a js-libp2p peer (tests/p2p/jspeer).
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sstream>

#include "lib/p2p/multistream.h"
#include "lib/p2p/stream_io.h"
#include "lib/p2p/tcp_conn.h"
#include "lib/p2p/tls.h"
#include "tests/p2p/host_runner.h"
#include "tests/p2p/peer_process.h"
#include "tests/p2p/test_streams.h"

namespace vx::p2p::testing {
namespace {

class JsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script = std::string(VX_SOURCE_DIR) + "/tests/p2p/jspeer/peer.js";
    if (access((std::string(VX_SOURCE_DIR) + "/tests/p2p/jspeer/node_modules/libp2p").c_str(), R_OK) != 0)
      GTEST_SKIP() << "js peer not installed (run scripts/setup-peers.sh)";
    js_ = std::make_unique<PeerProcess>(std::vector<std::string>{"node", script});
    auto line = js_->ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(line && line->starts_with("PEER ")) << (line ? *line : "no output from the js peer");
    std::istringstream in(*line);
    std::string word, id, addr;
    in >> word >> id >> addr;
    js_id_ = PeerId::Parse(id).value();
    js_addr_ = Multiaddr::Parse(addr).value();

    HostOptions opts;
    opts.listen_addrs.push_back(Multiaddr::Parse("/ip4/127.0.0.1/tcp/0").value());
    opts.log = DebugLogSink();
    auto h = Host::Create(runner_.executor(), PrivateKey::GenerateEd25519().value(), opts);
    ASSERT_TRUE(h.has_value()) << h.error().Text();
    host_ = *h;
    runner_.Call([&] {
      host_->SetStreamHandler(kEchoProtocol, EchoHandler);
      host_->SetStreamHandler(kResetProtocol, ResetHandler);
    });
  }
  void TearDown() override {
    if (host_) runner_.Call([&] { host_->Close(); });
  }

  Status Connect() {
    auto st = runner_.Run([&]() { return host_->Connect(PeerInfo{js_id_, {js_addr_}}); });
    if (!st) return st;
    auto seen = js_->Command("wait-conn " + Us());
    if (seen != "OK wait-conn") return Fail(seen);
    return Ok();
  }
  Status EchoToJs(size_t size) {
    return runner_.Run([&]() -> asio::awaitable<Status> {
      auto s = co_await host_->NewStream(js_id_, std::string(kEchoProtocol));
      if (!s) co_return Fail(s.error());
      co_return co_await EchoThrough(*s, size);
    });
  }
  std::string Us() { return host_->ID().ToString(); }

  HostRunner runner_;
  std::unique_ptr<PeerProcess> js_;
  PeerId js_id_;
  Multiaddr js_addr_;
  std::shared_ptr<Host> host_;
};

TEST_F(JsInterop, EchoAndLargeTransfersBothWays) {
  auto st = Connect();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  auto r = js_->Command("echo " + Us() + " 1000 1");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  r = js_->Command("echo " + Us() + " 16777216 1");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  r = js_->Command("echo " + Us() + " 100000 50");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  st = EchoToJs(16 << 20);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

// Over js-libp2p's WebSocket transport, offered after an address of a
// transport we do not dial: the dial skips it and the streams echo both ways.
TEST_F(JsInterop, EchoOverWebSocket) {
  auto r = js_->Command("ws-addr");
  ASSERT_TRUE(r.starts_with("OK ws-addr ")) << r;
  auto ws = Multiaddr::Parse(r.substr(std::string("OK ws-addr ").size())).value();
  auto quic = Multiaddr::Parse("/ip4/127.0.0.1/udp/9/quic-v1").value();
  auto st = runner_.Run([&]() { return host_->Connect(PeerInfo{js_id_, {quic, ws}}); });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  auto info = runner_.Call([&] { return host_->ConnectionInfoTo(js_id_); });
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->transport, "ws");
  EXPECT_EQ(info->addr, ws);
  EXPECT_EQ(js_->Command("wait-conn " + Us()), "OK wait-conn");
  r = js_->Command("echo " + Us() + " 1000000 4");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
  st = EchoToJs(4 << 20);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

TEST_F(JsInterop, ResetsFromEitherSide) {
  ASSERT_TRUE(Connect().has_value());
  EXPECT_EQ(js_->Command("reset " + Us()), "OK reset");
  auto r = js_->Command("expect-reset " + Us());
  EXPECT_TRUE(r.starts_with("OK expect-reset")) << r;
  auto st = runner_.Run([&]() -> asio::awaitable<Status> {
    auto s = co_await host_->NewStream(js_id_, std::string(kEchoProtocol));
    if (!s) co_return Fail(s.error());
    co_await (*s)->Write(asio::buffer("hello", 5));
    char buf[5];
    auto got = co_await ReadExact(**s, asio::buffer(buf));
    if (!got) co_return got;
    (*s)->Reset();
    co_return Ok();
  });
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(EchoToJs(1000).has_value());
}

// js picks the muxer inside the TLS handshake when offered by ALPN, as
// dialer and as listener.
TEST_F(JsInterop, EarlyMuxerNegotiationByAlpn) {
  auto early = runner_.Run([&]() -> asio::awaitable<Result<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket sock(ex);
    const auto& parts = js_addr_.Components();
    asio::ip::tcp::endpoint ep(asio::ip::make_address(parts[0].value),
                               static_cast<uint16_t>(std::stoi(parts[1].value)));
    boost::system::error_code ec;
    co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Fail(ec.message());
    auto raw = std::make_shared<TcpConn>(std::move(sock));
    std::vector<std::string> offer(1, kTlsProtocol);
    auto sec = co_await SelectAsDialer(*raw, offer);
    if (!sec) co_return Fail(sec.error());
    auto key = PrivateKey::GenerateEd25519().value();
    auto cfg = TlsConfig::Create(key).value();
    auto tls = co_await TlsHandshake(raw, cfg, true, js_id_);
    if (!tls) co_return Fail(tls.error());
    co_return tls->early_muxer;
  });
  ASSERT_TRUE(early.has_value()) << early.error().Text();
  EXPECT_EQ(*early, kYamuxProtocol);

  // js dials our listener; we choose yamux by ALPN and serve its streams.
  auto addr = runner_.Call([&] { return host_->ListenAddrs().at(0); });
  auto r = js_->Command("connect " + addr.ToString() + "/p2p/" + Us());
  EXPECT_TRUE(r.starts_with("OK connect")) << r;
  r = js_->Command("echo " + Us() + " 100000 2");
  EXPECT_TRUE(r.starts_with("OK echo")) << r;
}

}  // namespace
}  // namespace vx::p2p::testing

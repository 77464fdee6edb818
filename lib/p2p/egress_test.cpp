// The pieces below the libp2p upgrade that talk to outside peers: answers of
// HTTP proxies to CONNECT, and WebSocket frames from a server.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/sha.h>

#include "lib/base/base64.h"
#include "lib/p2p/buffered_stream.h"
#include "lib/p2p/http_proxy.h"
#include "lib/p2p/memstream.h"
#include "lib/p2p/run_coro_test.h"
#include "lib/p2p/transport_dial.h"
#include "lib/p2p/websocket.h"

namespace vx::p2p {
namespace {

asio::awaitable<std::string> ReadAll(Stream& s) {
  std::string out;
  char buf[4096];
  while (true) {
    auto n = co_await s.ReadSome(asio::buffer(buf));
    if (!n || *n == 0) co_return out;
    out.append(buf, *n);
  }
}

TEST(ProxyConnect, Answers) {
  struct Case {
    std::string name;
    bool credentials;
    std::string answer;  // what the proxy sends back (then it closes)
    std::string error;   // "" for a tunnel
    std::string tunnel;  // bytes read through the tunnel
  };
  const std::vector<Case> cases = {
      {"established", true, "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\n", "", ""},
      {"bytes after the head", false, "HTTP/1.0 200 OK\r\n\r\nearly bytes", "", "early bytes"},
      {"wrong password", true, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       "proxy http://proxy.corp:3128 refused the credentials of the proxy URL (407 Proxy Authentication Required)", ""},
      {"no password, 401", false, "HTTP/1.0 401 Unauthorized\r\n\r\n",
       "proxy http://proxy.corp:3128 asks for credentials and the proxy URL has none (401 Unauthorized)", ""},
      {"forbidden", true, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       "proxy http://proxy.corp:3128 refused CONNECT relay.example:4001: 403 Forbidden", ""},
      {"bad gateway", false, "HTTP/1.1 502 Bad Gateway\r\n\r\n",
       "proxy http://proxy.corp:3128 refused CONNECT relay.example:4001: 502 Bad Gateway", ""},
      {"closed at once", false, "",
       "proxy http://proxy.corp:3128: CONNECT relay.example:4001: connection closed before an answer", ""},
      {"closed mid-answer", false, "HTTP/1.1 200 OK\r\n",
       "proxy http://proxy.corp:3128: CONNECT relay.example:4001: connection closed mid-answer", ""},
      {"not HTTP", false, "SSH-2.0-OpenSSH\r\n\r\n",
       "proxy http://proxy.corp:3128: CONNECT relay.example:4001: not an HTTP answer", ""},
  };
  for (const auto& c : cases) {
    RunCoro([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto [us, proxy_end] = MakeStreamPair(ex);
      HttpProxy proxy{"http", "proxy.corp", 3128, c.credentials ? "alice" : "", c.credentials ? "pa:ss" : ""};
      std::string request;
      asio::co_spawn(
          ex,
          [&, p = proxy_end]() -> asio::awaitable<void> {
            std::string rest;
            auto head = co_await ReadHttpHead(*p, 4096, &rest);
            if (head) request = *head;
            co_await p->Write(asio::buffer(c.answer));
            co_await p->CloseWrite();
          },
          asio::detached);
      auto tunnel = co_await ProxyConnect(us, proxy, "relay.example:4001");
      std::string want_auth = "Proxy-Authorization: Basic " + Base64Encode("alice:pa:ss") + "\r\n";
      EXPECT_TRUE(request.starts_with("CONNECT relay.example:4001 HTTP/1.1\r\nHost: relay.example:4001\r\n"))
          << c.name << ": " << request;
      EXPECT_EQ(request.find(want_auth) != std::string::npos, c.credentials) << c.name;
      if (c.error.empty()) {
        EXPECT_TRUE(tunnel) << c.name << ": " << tunnel.error().Text();
        if (tunnel) EXPECT_EQ(co_await ReadAll(**tunnel), c.tunnel) << c.name;
      } else if (tunnel) {
        ADD_FAILURE() << c.name << ": a tunnel";
      } else {
        EXPECT_EQ(tunnel.error().Text(), c.error) << c.name;
        EXPECT_EQ(tunnel.error().Text().find("pa:ss"), std::string::npos);
      }
    });
  }
}

// A WebSocket server end, written from RFC 6455: accepts the upgrade, then
// sends the frames given.
asio::awaitable<std::string> ServeUpgrade(std::shared_ptr<Stream> s, bool good_accept) {
  std::string rest;
  auto head = co_await ReadHttpHead(*s, 8192, &rest);
  if (!head) co_return "";
  std::string key = HeadHeader(*head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d);
  std::string accept = Base64Encode(std::string_view(reinterpret_cast<char*>(d), sizeof d));
  if (!good_accept) accept[0] = accept[0] == 'A' ? 'B' : 'A';
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept + "\r\n\r\n";
  co_await s->Write(asio::buffer(answer));
  co_return *head;
}

std::string ServerFrame(int opcode, const std::string& payload, bool fin = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  return f + payload;
}

// Reads one client frame off the wire and unmasks it.
asio::awaitable<std::pair<int, std::string>> ReadClientFrame(Stream& s, std::string& buf) {
  char tmp[4096];
  while (true) {
    auto f = ParseWebSocketFrameHeader(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    if (f && f->consumed && buf.size() >= f->consumed + f->len) {
      EXPECT_TRUE(f->masked);
      std::string payload = buf.substr(f->consumed, f->len);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(f->mask[i % 4]);
      buf.erase(0, f->consumed + f->len);
      co_return std::make_pair(f->opcode, payload);
    }
    auto n = co_await s.ReadSome(asio::buffer(tmp));
    if (!n || *n == 0) co_return std::make_pair(-1, std::string());
    buf.append(tmp, *n);
  }
}

TEST(WebSocket, MessagesPingsAndClose) {
  RunCoro([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto [us, server] = MakeStreamPair(ex);
    std::string request;
    std::vector<std::pair<int, std::string>> from_client;
    bool server_done = false;
    asio::co_spawn(
        ex,
        [&, s = server]() -> asio::awaitable<void> {
          request = co_await ServeUpgrade(s, true);
          std::string big(70000, 'b');
          std::string frames = ServerFrame(2, "hello ") + ServerFrame(9, "are you there") +
                               ServerFrame(2, "wor", false) + ServerFrame(0, "ld") + ServerFrame(2, "") +
                               ServerFrame(2, big.substr(0, 300)) + ServerFrame(10, "unasked pong") +
                               ServerFrame(8, std::string("\x03\xe8", 2));
          co_await s->Write(asio::buffer(frames));
          std::string buf;
          while (true) {
            auto f = co_await ReadClientFrame(*s, buf);
            if (f.first < 0) break;
            from_client.push_back(f);
          }
          server_done = true;
        },
        asio::detached);
    auto ws = co_await WebSocketClient(us, "relay.example:443", "/");
    EXPECT_TRUE(ws) << ws.error().Text();
    if (!ws) co_return;
    EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\nHost: relay.example:443\r\n")) << request;
    EXPECT_EQ(HeadHeader(request, "Sec-WebSocket-Version"), "13");
    auto st = co_await (*ws)->Write(asio::buffer(std::string(300000, 'w')));
    EXPECT_TRUE(st);
    std::string got = co_await ReadAll(**ws);
    EXPECT_TRUE(got == "hello world" + std::string(300, 'b')) << got.substr(0, 40);
    co_await (*ws)->CloseWrite();
    while (!server_done) co_await asio::post(ex, asio::use_awaitable);
    (*ws)->Close();
    // The ping answered with its payload, writes in frames of bounded size, the close echoed.
    std::string written;
    std::vector<int> opcodes;
    for (auto& [op, payload] : from_client) {
      opcodes.push_back(op);
      if (op == 10) EXPECT_EQ(payload, "are you there");
      if (op == 2) written += payload;
    }
    EXPECT_TRUE(written == std::string(300000, 'w')) << written.size() << " bytes";
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 10), 1);
    EXPECT_TRUE(!opcodes.empty() && opcodes.back() == 8);
  });
}

TEST(WebSocket, RefusedUpgrades) {
  struct Case {
    std::string name;
    std::string answer;  // "" : a 101 with a wrong accept key
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong accept", "", "websocket upgrade: the answer does not accept this key"},
      {"plain HTTP", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "websocket upgrade refused: 200 OK"},
      {"not found", "HTTP/1.1 404 Not Found\r\n\r\n", "websocket upgrade refused: 404 Not Found"},
      {"closed", "\x01", "websocket upgrade: connection closed before an answer"},
  };
  for (const auto& c : cases) {
    RunCoro([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto [us, server] = MakeStreamPair(ex);
      asio::co_spawn(
          ex,
          [&, s = server]() -> asio::awaitable<void> {
            if (c.answer.empty()) {
              co_await ServeUpgrade(s, false);
            } else {
              std::string rest;
              co_await ReadHttpHead(*s, 8192, &rest);
              if (c.answer != "\x01") co_await s->Write(asio::buffer(c.answer));
            }
            co_await s->CloseWrite();
          },
          asio::detached);
      auto ws = co_await WebSocketClient(us, "h:80", "/");
      if (ws) {
        ADD_FAILURE() << c.name << ": upgraded";
      } else {
        EXPECT_EQ(ws.error().Text(), c.error) << c.name;
      }
    });
  }
}

TEST(WebSocket, FrameHeaders) {
  const uint8_t mask[4] = {1, 2, 3, 4};
  for (uint64_t len : {0ull, 125ull, 126ull, 65535ull, 65536ull, 1ull << 40}) {
    std::string h = WebSocketFrameHeader(2, len, mask);
    auto f = ParseWebSocketFrameHeader(reinterpret_cast<const uint8_t*>(h.data()), h.size());
    ASSERT_TRUE(f) << len;
    EXPECT_EQ(f->len, len);
    EXPECT_EQ(f->consumed, h.size());
    EXPECT_TRUE(f->fin && f->masked);
    // One byte short: more is needed, nothing is consumed.
    auto part = ParseWebSocketFrameHeader(reinterpret_cast<const uint8_t*>(h.data()), h.size() - 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->consumed, 0u);
  }
  struct Bad {
    std::string bytes, error;
  };
  const std::vector<Bad> bad = {
      {std::string("\xc2\x00", 2), "websocket: reserved bits set without an extension"},
      {std::string("\x89\x7e\x00\x80", 4), "websocket: malformed control frame"},
      {std::string("\x09\x00", 2), "websocket: malformed control frame"},
      {std::string("\x83\x00", 2), "websocket: unknown opcode 3"},
      {std::string("\x8b\x00", 2), "websocket: unknown opcode 11"},
      {std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), "websocket: frame length out of range"},
  };
  for (const auto& b : bad) {
    auto f = ParseWebSocketFrameHeader(reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size());
    ASSERT_FALSE(f) << b.error;
    EXPECT_EQ(f.error().Text(), b.error);
  }
}

TEST(TransportDial, AddressesAndTheirTransports) {
  auto peer = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().value().Public());
  struct Case {
    std::string addr, transport;
    bool dialled;
    std::string host;
    int port;
    std::string server_name;
  };
  const std::vector<Case> cases = {
      {"/ip4/10.0.0.1/tcp/4001", "tcp", true, "10.0.0.1", 4001, ""},
      {"/dns4/relay.example/tcp/4001/p2p/" + peer.ToString(), "tcp", true, "relay.example", 4001, ""},
      {"/ip6/::1/tcp/80/ws", "ws", true, "::1", 80, ""},
      {"/dns/relay.example/ws", "ws", true, "relay.example", 80, ""},
      {"/dns/relay.example/tcp/443/wss", "wss", true, "relay.example", 443, "relay.example"},
      {"/dns6/relay.example/wss", "wss", true, "relay.example", 443, "relay.example"},
      {"/ip4/10.0.0.1/tcp/443/tls/ws", "wss", true, "10.0.0.1", 443, "10.0.0.1"},
      {"/ip4/10.0.0.1/tcp/443/tls/sni/relay.example/ws", "wss", true, "10.0.0.1", 443, "relay.example"},
      {"/ip4/10.0.0.1/udp/4001/quic-v1", "quic-v1", false, "", 0, ""},
      {"/ip4/10.0.0.1/udp/4001/quic-v1/webtransport", "webtransport", false, "", 0, ""},
      {"/ip4/10.0.0.1/tcp/4001/p2p/" + peer.ToString() + "/p2p-circuit", "p2p-circuit", false, "", 0, ""},
      {"/ip4/10.0.0.1/tcp/443/tls", "tls", false, "", 0, ""},
      {"/ip4/10.0.0.1", "ip4", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto addr = Multiaddr::Parse(c.addr).value();
    EXPECT_EQ(TransportName(addr), c.transport) << c.addr;
    auto t = ParseDialTarget(addr, peer);
    ASSERT_EQ(t.has_value(), c.dialled) << c.addr;
    if (!t) {
      EXPECT_TRUE(t.error().Is(ErrUnsupportedTransport)) << c.addr;
      continue;
    }
    EXPECT_EQ(t->host, c.host) << c.addr;
    EXPECT_EQ(t->port, c.port) << c.addr;
    EXPECT_EQ(t->server_name, c.server_name) << c.addr;
  }
  auto other = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().value().Public());
  auto t = ParseDialTarget(Multiaddr::Parse("/ip4/10.0.0.1/tcp/1/ws/p2p/" + other.ToString()).value(), peer);
  ASSERT_FALSE(t);
  EXPECT_FALSE(t.error().Is(ErrUnsupportedTransport));
}

}  // namespace
}  // namespace vx::p2p

namespace vx::p2p {
namespace {

TEST(TransportDial, NoUsableAddressNamesTheTransportsOffered) {
  RunCoro([](asio::any_io_executor ex) -> asio::awaitable<void> {
    std::vector<std::string> debug;
    HostOptions opts;
    opts.log = [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::Debug) debug.push_back(line);
    };
    auto host = Host::Create(ex, PrivateKey::GenerateECDSAP256().value(), opts).value();
    PeerInfo peer{PeerId::FromPublicKey(PrivateKey::GenerateEd25519().value().Public()),
                  {Multiaddr::Parse("/ip4/10.0.0.1/udp/4001/quic-v1").value(),
                   Multiaddr::Parse("/ip4/10.0.0.1/udp/4001/quic-v1/webtransport").value()}};
    auto st = co_await host->Connect(peer);
    EXPECT_FALSE(st);
    if (!st)
      EXPECT_EQ(st.error().Text(), "p2p: no usable address for " + peer.id.ToString() +
                                       ": transports offered: quic-v1, webtransport (dialled here: tcp, ws, wss)");
    EXPECT_NE(std::find(debug.begin(), debug.end(),
                        "p2p: skipping /ip4/10.0.0.1/udp/4001/quic-v1: transport quic-v1 is not supported"),
              debug.end());
    host->Close();
  });
}

}  // namespace
}  // namespace vx::p2p

namespace vx::p2p {
namespace {

// A proxy that takes the connection and never answers: the dial deadline
// ends the attempt and the error names the proxy.
TEST(TransportDial, SilentProxyHitsTheDialDeadline) {
  RunCoro([](asio::any_io_executor ex) -> asio::awaitable<void> {
    asio::ip::tcp::acceptor silent(ex, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = silent.local_endpoint().port();
    asio::ip::tcp::socket held(ex);
    silent.async_accept(held, [](boost::system::error_code) {});
    HostOptions opts;
    opts.dial_timeout = std::chrono::milliseconds(300);
    opts.proxy_for = [port](const std::string& host) -> Result<std::optional<HttpProxy>> {
      EXPECT_EQ(host, "relay.example");
      return std::optional<HttpProxy>(HttpProxy{"http", "127.0.0.1", port, "u", "secret"});
    };
    auto host = Host::Create(ex, PrivateKey::GenerateECDSAP256().value(), opts).value();
    PeerInfo peer{PeerId::FromPublicKey(PrivateKey::GenerateEd25519().value().Public()),
                  {Multiaddr::Parse("/dns4/relay.example/tcp/443/wss").value()}};
    auto started = std::chrono::steady_clock::now();
    auto st = co_await host->Connect(peer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(st);
    if (!st) {
      EXPECT_NE(st.error().Text().find("dial timeout (proxy http://127.0.0.1:" + std::to_string(port) + ")"),
                std::string::npos)
          << st.error().Text();
      EXPECT_EQ(st.error().Text().find("secret"), std::string::npos);
    }
    host->Close();
  });
}

}  // namespace
}  // namespace vx::p2p

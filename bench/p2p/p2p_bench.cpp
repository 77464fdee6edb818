// Throughput of the libp2p host on loopback: one stream and 16 parallel
// streams between two hosts (each on its own thread), the ceiling of a plain
// OpenSSL TLS 1.3 socket pair with the same cipher, and optionally two
// go-libp2p peers as the reference stack; then the heap used by 1,000 idle
// streams, and the round trip of small messages (ping-pong on 1 and 8
// streams at once) against plain TCP. Prints one line per figure (the best
// of three runs each) and the ratios of the goals last.
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "lib/base/async.h"
#include "lib/p2p/host.h"
#include "lib/p2p/tls_cert.h"
#include "tests/p2p/peer_process.h"

using namespace vx;
using namespace vx::p2p;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSink = "/sink/1.0.0";
constexpr const char* kIdle = "/idle/1.0.0";
constexpr const char* kEcho = "/echo/1.0.0";
constexpr size_t kPingPongSize = 100;  // about a small query and its answer
constexpr size_t kChunk = 64 * 1024;

class Loop {
 public:
  Loop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Loop() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor ex() { return io_.get_executor(); }
  template <class F>
  auto Run(F f) -> typename decltype(f())::value_type {
    std::promise<typename decltype(f())::value_type> p;
    auto fut = p.get_future();
    asio::co_spawn(
        io_, [&p, f = std::move(f)]() mutable -> asio::awaitable<void> { p.set_value(co_await f()); }, asio::detached);
    return fut.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Reads everything, then answers with the count.
asio::awaitable<void> SinkHandler(std::shared_ptr<Stream> s) {
  std::vector<uint8_t> buf(256 * 1024);
  uint64_t total = 0;
  while (true) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n || *n == 0) break;
    total += *n;
  }
  std::string answer = std::to_string(total) + "\n";
  co_await s->Write(asio::buffer(answer));
  co_await s->CloseWrite();
  s->Close();
}

// Sends back what it reads.
asio::awaitable<void> EchoHandler(std::shared_ptr<Stream> s) {
  std::vector<uint8_t> buf(64 * 1024);
  while (true) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n || *n == 0) break;
    if (!co_await s->Write(asio::buffer(buf.data(), *n))) break;
  }
  co_await s->CloseWrite();
  s->Close();
}

asio::awaitable<void> IdleHandler(std::shared_ptr<Stream> s) {
  uint8_t b;
  co_await s->ReadSome(asio::buffer(&b, 1));  // until the stream ends
  s->Close();
}

asio::awaitable<Status> SendToSink(std::shared_ptr<Host> h, PeerId peer, size_t size) {
  auto s = co_await h->NewStream(peer, std::string(kSink));
  if (!s) co_return Fail(s.error());
  std::vector<uint8_t> buf(kChunk, 0x5a);
  for (size_t left = size; left > 0;) {
    size_t n = std::min(left, buf.size());
    auto st = co_await (*s)->Write(asio::buffer(buf.data(), n));
    if (!st) co_return st;
    left -= n;
  }
  co_await (*s)->CloseWrite();
  char answer[32];
  auto n = co_await (*s)->ReadSome(asio::buffer(answer));
  (*s)->Close();
  if (!n || *n == 0 || std::stoull(std::string(answer, *n)) != size) co_return Fail("sink answer mismatch");
  co_return Ok();
}

double Rate(size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

size_t HeapInUse() { return mallinfo2().uordblks; }

double HostToHost(const PeerId& to, std::shared_ptr<Host> b, Loop& lb, size_t size, int streams) {
  auto start = Clock::now();
  auto st = lb.Run([&]() -> asio::awaitable<Status> {
    auto ex = co_await asio::this_coro::executor;
    auto left = std::make_shared<int>(streams);
    auto result = std::make_shared<Status>(Ok());
    Notifier done(ex);
    for (int i = 0; i < streams; ++i) {
      asio::co_spawn(
          ex,
          [&, left, result]() -> asio::awaitable<void> {
            auto one = co_await SendToSink(b, to, size / streams);
            if (!one) *result = one;
            if (--*left == 0) done.NotifyAll();
          },
          asio::detached);
    }
    while (*left > 0) co_await done.Wait();
    co_return *result;
  });
  auto d = Clock::now() - start;
  if (!st) {
    std::fprintf(stderr, "transfer failed: %s\n", st.error().Text().c_str());
    return 0;
  }
  return Rate(size, d);
}

// Mean round trip in microseconds of a small message echoed back, on
// `streams` streams at once, each waiting for its answer before the next.
double PingPong(const PeerId& to, std::shared_ptr<Host> b, Loop& lb, int streams, int rounds) {
  auto start = Clock::now();
  auto st = lb.Run([&]() -> asio::awaitable<Status> {
    auto ex = co_await asio::this_coro::executor;
    auto left = std::make_shared<int>(streams);
    auto result = std::make_shared<Status>(Ok());
    Notifier done(ex);
    for (int i = 0; i < streams; ++i) {
      asio::co_spawn(
          ex,
          [&, left, result]() -> asio::awaitable<void> {
            auto s = co_await b->NewStream(to, std::string(kEcho));
            if (!s) *result = Fail(s.error());
            std::vector<uint8_t> msg(kPingPongSize, 0x42), in(kPingPongSize);
            for (int r = 0; s && *result && r < rounds; ++r) {
              if (auto w = co_await (*s)->Write(asio::buffer(msg)); !w) *result = w;
              for (size_t got = 0; *result && got < in.size();) {
                auto n = co_await (*s)->ReadSome(asio::buffer(in.data() + got, in.size() - got));
                if (!n || *n == 0) *result = Fail("echo stream ended");
                else got += *n;
              }
            }
            if (s) (*s)->Close();
            if (--*left == 0) done.NotifyAll();
          },
          asio::detached);
    }
    while (*left > 0) co_await done.Wait();
    co_return *result;
  });
  auto d = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!st) {
    std::fprintf(stderr, "ping-pong failed: %s\n", st.error().Text().c_str());
    return 0;
  }
  return d / rounds;
}

// A plain TLS 1.3 connection over loopback TCP: one thread writes, one reads.
double PlainTls(size_t size, std::string& cipher) {
  auto key = PrivateKey::GenerateECDSAP256().value();
  auto cert = MakeTlsCertificate(key).value();
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  for (auto* c : {sctx, cctx}) {
    SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  }
  SSL_CTX_use_certificate(sctx, cert.cert.get());
  SSL_CTX_use_PrivateKey(sctx, cert.key.get());
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread server([&] {
    int fd = accept(ls, nullptr, nullptr);
    SSL* ssl = SSL_new(sctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::vector<char> buf(256 * 1024);
      size_t total = 0;
      while (total < size) {
        int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        total += static_cast<size_t>(n);
      }
      SSL_write(ssl, "k", 1);
    }
    SSL_free(ssl);
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  SSL* ssl = SSL_new(cctx);
  SSL_set_fd(ssl, fd);
  double rate = 0;
  if (SSL_connect(ssl) == 1) {
    cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    std::vector<char> buf(kChunk, 0x5a);
    auto start = Clock::now();
    for (size_t left = size; left > 0;) {
      int n = SSL_write(ssl, buf.data(), static_cast<int>(std::min(left, buf.size())));
      if (n <= 0) break;
      left -= static_cast<size_t>(n);
    }
    char k;
    SSL_read(ssl, &k, 1);
    rate = Rate(size, Clock::now() - start);
  }
  SSL_free(ssl);
  close(fd);
  server.join();
  close(ls);
  SSL_CTX_free(sctx);
  SSL_CTX_free(cctx);
  return rate;
}

// Mean round trip in microseconds of a small message over a plain loopback
// TCP connection (blocking sockets, an echo thread): the floor for ping-pong.
double PlainTcpPingPong(int rounds) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  int one = 1;
  std::thread echo([&] {
    int fd = accept(ls, nullptr, nullptr);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0 || write(fd, buf, static_cast<size_t>(n)) != n) break;
    }
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  char msg[kPingPongSize] = {}, in[kPingPongSize];
  auto round = [&] {
    if (write(fd, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) return false;
    for (size_t got = 0; got < sizeof in;) {
      ssize_t n = read(fd, in + got, sizeof in - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
  for (int r = 0; r < 1000; ++r) round();  // warm up
  auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) round();
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
  close(fd);
  echo.join();
  close(ls);
  return us;
}

// Two go-libp2p peers: one sends to the other's sink.
double GoToGo(const std::string& program, size_t size, int streams,
              const std::string& listen = "/ip4/127.0.0.1/tcp/0") {
  using vx::p2p::testing::PeerProcess;
  PeerProcess a({program, "-key", "ecdsa", "-listen", listen}), b({program, "-key", "ecdsa"});
  auto la = a.ReadLine(std::chrono::seconds(30));
  auto lb = b.ReadLine(std::chrono::seconds(30));
  if (!la || !lb) return 0;
  std::istringstream in(*la);
  std::string word, id, addr;
  in >> word >> id >> addr;
  if (b.Command("connect " + addr + "/p2p/" + id) != "OK connect") return 0;
  b.Command("sink " + id + " 1048576 1");  // warm up
  auto r = b.Command("sink " + id + " " + std::to_string(size) + " " + std::to_string(streams));
  std::istringstream rs(r);
  std::string ok, cmd;
  size_t bytes = 0;
  int n = 0;
  double secs = 0;
  rs >> ok >> cmd >> bytes >> n >> secs;
  if (ok != "OK" || secs <= 0) {
    std::fprintf(stderr, "go transfer failed: %s\n", r.c_str());
    return 0;
  }
  return static_cast<double>(bytes) / (1 << 20) / secs;
}

// Mean small-message round trip in microseconds between two go-libp2p peers.
double GoPingPong(const std::string& program, int rounds) {
  using vx::p2p::testing::PeerProcess;
  PeerProcess a({program, "-key", "ecdsa"}), b({program, "-key", "ecdsa"});
  auto la = a.ReadLine(std::chrono::seconds(30));
  auto lb = b.ReadLine(std::chrono::seconds(30));
  if (!la || !lb) return 0;
  std::istringstream in(*la);
  std::string word, id, addr;
  in >> word >> id >> addr;
  if (b.Command("connect " + addr + "/p2p/" + id) != "OK connect") return 0;
  b.Command("pingpong " + id + " " + std::to_string(kPingPongSize) + " 1000");  // warm up
  auto r = b.Command("pingpong " + id + " " + std::to_string(kPingPongSize) + " " + std::to_string(rounds));
  std::istringstream rs(r);
  std::string ok, cmd;
  double us = 0;
  rs >> ok >> cmd >> us;
  if (ok != "OK") std::fprintf(stderr, "go ping-pong failed: %s\n", r.c_str());
  return ok == "OK" ? us : 0;
}

// vx host to a go-libp2p peer over TCP and over /ws, and over /ws through
// the HTTP CONNECT proxy on VX_BENCH_PROXY_PORT when set (bench/p2p.sh
// starts tinyproxy).
struct Egress {
  double tcp = 0, ws = 0;            // one stream, MiB/s
  double go_tcp = 0, go_ws = 0;      // the same between two go-libp2p peers
  double ws_rtt = 0, proxy_rtt = 0;  // small round trip, microseconds
};

template <class Best>
Egress MeasureEgress(const std::string& program, size_t size, Best best) {
  using vx::p2p::testing::PeerProcess;
  Egress out;
  auto start_peer = [&](const char* listen, PeerInfo* info) -> std::unique_ptr<PeerProcess> {
    auto p = std::make_unique<PeerProcess>(std::vector<std::string>{program, "-key", "ecdsa", "-listen", listen});
    auto line = p->ReadLine(std::chrono::seconds(30));
    if (!line) return nullptr;
    std::istringstream in(*line);
    std::string word, id, addr;
    in >> word >> id >> addr;
    info->id = PeerId::Parse(id).value();
    info->addrs = {Multiaddr::Parse(addr).value()};
    return p;
  };
  PeerInfo tcp_peer, ws_peer;
  auto tcp_proc = start_peer("/ip4/127.0.0.1/tcp/0", &tcp_peer);
  auto ws_proc = start_peer("/ip4/127.0.0.1/tcp/0/ws", &ws_peer);
  if (!tcp_proc || !ws_proc) return out;
  Loop l;
  auto direct = Host::Create(l.ex(), PrivateKey::GenerateECDSAP256().value()).value();
  auto connect = [&](const std::shared_ptr<Host>& h, const PeerInfo& peer) {
    auto st = l.Run([&]() { return h->Connect(peer); });
    if (!st) std::fprintf(stderr, "egress connect failed: %s\n", st.error().Text().c_str());
    return bool(st);
  };
  if (!connect(direct, tcp_peer) || !connect(direct, ws_peer)) return out;
  HostToHost(ws_peer.id, direct, l, 64 << 20, 1);
  out.tcp = best([&] { return HostToHost(tcp_peer.id, direct, l, size, 1); }, true);
  out.ws = best([&] { return HostToHost(ws_peer.id, direct, l, size, 1); }, true);
  constexpr int kRounds = 5000;
  PingPong(ws_peer.id, direct, l, 1, 500);
  out.ws_rtt = best([&] { return PingPong(ws_peer.id, direct, l, 1, kRounds); }, false);
  // The same pair of transports between two go-libp2p peers: how much of
  // the difference is the receiving side's.
  out.go_tcp = best([&] { return GoToGo(program, size, 1); }, true);
  out.go_ws = best([&] { return GoToGo(program, size, 1, "/ip4/127.0.0.1/tcp/0/ws"); }, true);
  std::printf("p2p one stream to go-libp2p over TCP:  %8.0f MiB/s\n", out.tcp);
  std::printf("p2p one stream to go-libp2p over /ws:  %8.0f MiB/s\n", out.ws);
  std::printf("go-libp2p to go-libp2p, one stream over TCP / over /ws: %.0f / %.0f MiB/s\n", out.go_tcp, out.go_ws);
  std::printf("p2p %zu-byte ping-pong over /ws:        %8.1f us per round trip\n", kPingPongSize, out.ws_rtt);
  if (const char* port = std::getenv("VX_BENCH_PROXY_PORT")) {
    HostOptions opts;
    opts.proxy_for = [port = std::string(port)](const std::string&) -> Result<std::optional<HttpProxy>> {
      return std::optional<HttpProxy>(HttpProxy{"http", "127.0.0.1", static_cast<uint16_t>(std::stoi(port)), "", ""});
    };
    auto proxied = Host::Create(l.ex(), PrivateKey::GenerateECDSAP256().value(), opts).value();
    if (connect(proxied, ws_peer)) {
      PingPong(ws_peer.id, proxied, l, 1, 500);
      out.proxy_rtt = best([&] { return PingPong(ws_peer.id, proxied, l, 1, kRounds); }, false);
      std::printf("p2p %zu-byte ping-pong, /ws via proxy:  %8.1f us per round trip\n", kPingPongSize, out.proxy_rtt);
    }
    l.Run([&]() -> asio::awaitable<Status> {
      proxied->Close();
      co_return Ok();
    });
  }
  l.Run([&]() -> asio::awaitable<Status> {
    direct->Close();
    co_return Ok();
  });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = argc > 1 ? std::stoull(argv[1]) << 20 : size_t{1024} << 20;  // MiB
  std::string go = argc > 2 ? argv[2] : "";
  Loop la, lb;
  HostOptions oa;
  oa.listen_addrs.push_back(Multiaddr::Parse("/ip4/127.0.0.1/tcp/0").value());
  auto a = Host::Create(la.ex(), PrivateKey::GenerateECDSAP256().value(), oa).value();
  auto b = Host::Create(lb.ex(), PrivateKey::GenerateECDSAP256().value()).value();
  la.Run([&]() -> asio::awaitable<Status> {
    a->SetStreamHandler(kSink, SinkHandler);
    a->SetStreamHandler(kIdle, IdleHandler);
    a->SetStreamHandler(kEcho, EchoHandler);
    co_return Ok();
  });
  PeerInfo pa{a->ID(), a->ListenAddrs()};
  auto st = lb.Run([&]() { return b->Connect(pa); });
  if (!st) {
    std::fprintf(stderr, "connect failed: %s\n", st.error().Text().c_str());
    return 1;
  }
  // Each figure is the best of kTries runs: on a shared machine the best run
  // is the one least disturbed by others.
  constexpr int kTries = 3;
  auto best = [](auto run, bool higher_is_better) {
    double b = 0;
    for (int i = 0; i < kTries; ++i) {
      double v = run();
      if (v > 0 && (b == 0 || (higher_is_better ? v > b : v < b))) b = v;
    }
    return b;
  };
  HostToHost(a->ID(), b, lb, 64 << 20, 1);  // warm up the window and the allocator
  double one = best([&] { return HostToHost(a->ID(), b, lb, size, 1); }, true);
  double sixteen = best([&] { return HostToHost(a->ID(), b, lb, size, 16); }, true);
  constexpr int kRounds = 20000;
  PingPong(a->ID(), b, lb, 1, 1000);  // warm up
  double rtt1 = best([&] { return PingPong(a->ID(), b, lb, 1, kRounds); }, false);
  double rtt8 = best([&] { return PingPong(a->ID(), b, lb, 8, kRounds / 4); }, false);
  std::string cipher;
  double tls = best([&] { return PlainTls(size, cipher); }, true);
  double tcp_rtt = best([&] { return PlainTcpPingPong(kRounds); }, false);
  std::printf("p2p one stream (vx host to vx host):   %8.0f MiB/s\n", one);
  std::printf("p2p 16 parallel streams:               %8.0f MiB/s\n", sixteen);
  std::printf("plain TLS 1.3 socket pair (%s): %8.0f MiB/s\n", cipher.c_str(), tls);
  std::printf("p2p %zu-byte ping-pong, 1 stream:        %8.1f us per round trip (%.0f per second)\n", kPingPongSize,
              rtt1, rtt1 > 0 ? 1e6 / rtt1 : 0.0);
  std::printf("p2p %zu-byte ping-pong, 8 streams:       %8.1f us per round of 8 (%.0f round trips per second)\n",
              kPingPongSize, rtt8, rtt8 > 0 ? 8e6 / rtt8 : 0.0);
  std::printf("plain TCP %zu-byte ping-pong:           %8.1f us per round trip\n", kPingPongSize, tcp_rtt);
  double g1 = 0;
  if (!go.empty()) {
    g1 = GoToGo(go, size, 1);
    double g16 = GoToGo(go, size, 16);
    std::printf("go-libp2p one stream (go to go):       %8.0f MiB/s\n", g1);
    std::printf("go-libp2p 16 parallel streams:         %8.0f MiB/s\n", g16);
    double grtt = GoPingPong(go, kRounds);
    std::printf("go-libp2p %zu-byte ping-pong, 1 stream:  %8.1f us per round trip\n", kPingPongSize, grtt);
  }
  const Egress egress = go.empty() ? Egress{} : MeasureEgress(go, size, best);

  // 1,000 idle streams: opened by b, each served by a waiting handler on a.
  constexpr int kIdleStreams = 1000;
  size_t before = HeapInUse();
  std::vector<std::shared_ptr<Stream>> idle;
  lb.Run([&]() -> asio::awaitable<Status> {
    for (int i = 0; i < kIdleStreams; ++i) {
      auto s = co_await b->NewStream(a->ID(), std::string(kIdle));
      if (!s) co_return Fail(s.error());
      idle.push_back(*s);
    }
    co_return Ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let a's handlers start
  size_t after = HeapInUse();
  std::printf("heap for %d idle streams (both ends):  %8.0f KiB (%zu bytes per stream and end)\n", kIdleStreams,
              static_cast<double>(after - before) / 1024, (after - before) / (2 * kIdleStreams));
  lb.Run([&]() -> asio::awaitable<Status> {
    idle.clear();
    b->Close();
    co_return Ok();
  });
  la.Run([&]() -> asio::awaitable<Status> {
    a->Close();
    co_return Ok();
  });
  // The goals: one stream at least the plain TLS pair and ahead of
  // go-libp2p, 16 streams as fast as one, small round trips near plain TCP.
  std::printf("ratio one stream / plain TLS:          %8.2f\n", tls > 0 ? one / tls : 0.0);
  if (g1 > 0) std::printf("ratio one stream / go-libp2p:          %8.2f\n", one / g1);
  std::printf("ratio 16 streams / 1 stream:           %8.2f\n", one > 0 ? sixteen / one : 0.0);
  std::printf("ratio ping-pong / plain TCP:           %8.2f\n", tcp_rtt > 0 ? rtt1 / tcp_rtt : 0.0);
  // The worker's way out: WebSockets near TCP (goal at least 0.9), and what
  // the CONNECT proxy adds to a small round trip.
  if (egress.tcp > 0 && egress.ws > 0)
    std::printf("ratio one stream over /ws / over TCP:  %8.2f\n", egress.ws / egress.tcp);
  if (egress.go_tcp > 0 && egress.go_ws > 0)
    std::printf("  (go-libp2p to go-libp2p, the same:   %8.2f)\n", egress.go_ws / egress.go_tcp);
  if (egress.ws_rtt > 0 && egress.proxy_rtt > 0)
    std::printf("ratio ping-pong /ws via proxy / direct: %7.2f\n", egress.proxy_rtt / egress.ws_rtt);
  return 0;
}

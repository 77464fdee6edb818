// A relay front on our own libp2p host, in place of the Go test relay's, so
// that the worker's share of the cost shows apart from the test relay's.
// The worker connects to this host (the Go test relay's GetPeers hands it
// out); then every TCP client of a front port is carried in one stream to the
// last worker that connected:
//   pg:      the client's startup is answered here (as the service's
//            Postgres relay does), then the session goes on in "/libp2p-pg";
//   rawHttp: the connection is spliced as it is into "/libp2p-http".
// Prints one JSON line: peer ID, host address and the two front ports.
//
//   relay_front [--threads N] [--max-streams N]
//
// With one thread (the default) everything runs on it; with more, the host
// keeps to one strand and each client's socket gets a strand of its own, as
// in the worker, so that the front is not what limits a threaded worker.
#include <utility>  // before Asio

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "lib/p2p/host.h"
#include "worker/stream_bridge.h"

using namespace vx;
using namespace vx::p2p;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint32_t kSSLRequest = 80877103, kGSSRequest = 80877104, kCancelRequest = 80877102;

std::optional<PeerId> g_worker;  // set and read on the host's executor

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutMessage(std::string& out, char type, const std::string& body) {
  out.push_back(type);
  PutU32(out, static_cast<uint32_t>(body.size() + 4));
  out += body;
}

// What a server sends after authentication; the worker's database
// connection continues the session from there.
std::string StartupAnswer() {
  std::string out;
  PutMessage(out, 'R', std::string(4, '\0'));  // AuthenticationOk
  const char* params[][2] = {{"server_version", "15.0"},
                             {"server_encoding", "UTF8"},
                             {"client_encoding", "UTF8"},
                             {"DateStyle", "ISO, MDY"},
                             {"integer_datetimes", "on"},
                             {"IntervalStyle", "postgres"},
                             {"standard_conforming_strings", "on"},
                             {"TimeZone", "UTC"}};
  for (auto& p : params) PutMessage(out, 'S', std::string(p[0]) + '\0' + p[1] + '\0');
  PutMessage(out, 'K', std::string("\0\0\0\1\0\0\0\2", 8));  // BackendKeyData
  PutMessage(out, 'Z', "I");                                 // ReadyForQuery
  return out;
}

// Reads the client's startup packet, declining TLS and GSS encryption;
// false for a cancel request or a broken connection.
asio::awaitable<bool> ReadStartup(tcp::socket& sock) {
  for (;;) {
    unsigned char hdr[8];
    error_code ec;
    co_await asio::async_read(sock, asio::buffer(hdr), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    uint32_t len = (uint32_t(hdr[0]) << 24) | (uint32_t(hdr[1]) << 16) | (uint32_t(hdr[2]) << 8) | hdr[3];
    uint32_t code = (uint32_t(hdr[4]) << 24) | (uint32_t(hdr[5]) << 16) | (uint32_t(hdr[6]) << 8) | hdr[7];
    if (len < 8 || len > 10000) co_return false;
    std::string rest(len - 8, '\0');
    co_await asio::async_read(sock, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    if (code == kCancelRequest) co_return false;
    if (code != kSSLRequest && code != kGSSRequest) co_return true;
    char no = 'N';
    co_await asio::async_write(sock, asio::buffer(&no, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
}

// Both directions of one client; the last to end closes both sides.
struct Splice {
  std::shared_ptr<tcp::socket> sock;
  std::shared_ptr<Stream> stream;
  int running = 2;
  void Done() {
    if (--running > 0) return;
    stream->Close();
    error_code ec;
    sock->close(ec);
  }
};

asio::awaitable<void> ClientToStream(std::shared_ptr<Splice> sp) {
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    error_code ec;
    size_t n = co_await sp->sock->async_read_some(asio::buffer(buf.get(), kChunk),
                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    auto st = co_await sp->stream->Write(asio::buffer(buf.get(), n));
    if (!st) {
      error_code ignored;
      sp->sock->close(ignored);
      break;
    }
  }
  co_await sp->stream->CloseWrite();
  sp->Done();
}

asio::awaitable<void> StreamToClient(std::shared_ptr<Splice> sp) {
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    auto n = co_await sp->stream->ReadSome(asio::buffer(buf.get(), kChunk));
    if (!n || *n == 0) break;
    error_code ec;
    co_await asio::async_write(*sp->sock, asio::buffer(buf.get(), *n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      sp->stream->Reset();
      break;
    }
  }
  error_code ec;
  sp->sock->shutdown(tcp::socket::shutdown_send, ec);
  sp->Done();
}

// Runs on the host's executor.
asio::awaitable<Result<std::shared_ptr<Stream>>> OpenToWorker(std::shared_ptr<Host> host, std::string protocol) {
  if (!g_worker) co_return Fail("no worker connected");
  PeerId worker = *g_worker;
  co_return co_await host->NewStream(worker, protocol);
}

// Runs on the client's own executor, which is the host's with one thread.
asio::awaitable<void> ServeClient(std::shared_ptr<Host> host, asio::any_io_executor host_ex, tcp::socket sock,
                                  std::string protocol, bool answer_startup) {
  sock.set_option(tcp::no_delay(true));
  if (answer_startup) {
    bool ok = co_await ReadStartup(sock);
    if (!ok) co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto stream = co_await asio::co_spawn(host_ex, OpenToWorker(host, protocol), asio::use_awaitable);
  if (stream && ex != host_ex) {
    auto bridged = std::make_shared<vx::worker::BridgedStream>(host_ex, ex, std::move(*stream));
    bridged->Start();
    *stream = std::move(bridged);
  }
  if (!stream) {
    std::fprintf(stderr, "relay_front: stream to the worker: %s\n", stream.error().Text().c_str());
    co_return;
  }
  if (answer_startup) {
    std::string answer = StartupAnswer();
    error_code ec;
    co_await asio::async_write(sock, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      (*stream)->Reset();
      co_return;
    }
  }
  auto sp = std::make_shared<Splice>();
  sp->sock = std::make_shared<tcp::socket>(std::move(sock));
  sp->stream = *stream;
  asio::co_spawn(ex, StreamToClient(sp), asio::detached);
  co_await ClientToStream(sp);
}

asio::awaitable<void> Front(asio::io_context& io, std::shared_ptr<Host> host, asio::any_io_executor host_ex,
                            std::shared_ptr<tcp::acceptor> acceptor, std::string protocol, bool answer_startup,
                            bool threaded) {
  for (;;) {
    error_code ec;
    asio::any_io_executor client_ex = threaded ? asio::any_io_executor(asio::make_strand(io)) : host_ex;
    tcp::socket sock(client_ex);
    co_await acceptor->async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(client_ex, ServeClient(host, host_ex, std::move(sock), protocol, answer_startup), asio::detached);
  }
}

std::shared_ptr<tcp::acceptor> Listen(asio::any_io_executor ex) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  return std::make_shared<tcp::acceptor>(ex, ep);
}

size_t Arg(int argc, char** argv, const char* name, size_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtoul(argv[i + 1], nullptr, 10);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t threads = std::max<size_t>(1, Arg(argc, argv, "--threads", 1));
  asio::io_context io(static_cast<int>(threads));
  asio::any_io_executor host_ex = io.get_executor();
  if (threads > 1) host_ex = asio::make_strand(io);
  auto key = PrivateKey::GenerateEd25519();
  auto addr = Multiaddr::Parse("/ip4/127.0.0.1/tcp/0");
  if (!key || !addr) return 1;
  HostOptions opts;
  opts.listen_addrs.push_back(*addr);
  opts.enable_relay_transport = false;
  opts.max_streams_per_connection = Arg(argc, argv, "--max-streams", opts.max_streams_per_connection);
  auto host = Host::Create(host_ex, std::move(*key), opts);
  if (!host) {
    std::fprintf(stderr, "relay_front: %s\n", host.error().Text().c_str());
    return 1;
  }
  auto sub = (*host)->SubscribeConnectedness([](const ConnectednessEvent& e) {
    if (e.state == Connectedness::Connected) g_worker = e.peer;
  });
  if (!sub) return 1;
  auto pg = Listen(host_ex), raw = Listen(host_ex);
  asio::co_spawn(host_ex, Front(io, *host, host_ex, pg, "/libp2p-pg", true, threads > 1), asio::detached);
  asio::co_spawn(host_ex, Front(io, *host, host_ex, raw, "/libp2p-http", false, threads > 1), asio::detached);
  auto addrs = (*host)->ListenAddrs();
  std::printf("{\"peer\": \"%s\", \"addr\": \"%s\", \"pg\": %d, \"rawHttp\": %d}\n", (*host)->ID().ToString().c_str(),
              addrs.empty() ? "" : addrs.front().ToString().c_str(), pg->local_endpoint().port(),
              raw->local_endpoint().port());
  std::fflush(stdout);
  std::vector<std::thread> more;
  for (size_t i = 1; i < threads; ++i) more.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : more) t.join();
}

#include "cmd/cli/command/pg/proxy.h"

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>

#include "cmd/cli/command/pg/pg_wire.h"
#include "cmd/cli/command/pg/renewal.h"
#include "lib/base/async.h"
#include "lib/base/blocking_pool.h"
#include "lib/io/pump.h"
#include "lib/io/tcp_stream.h"
#include "lib/io/tls_stream.h"
#include "pesk/pesklog/log.h"
#include "worker/backoff.h"
#include "worker/idle_trim.h"
#include "worker/on_done.h"
#include "worker/sessions.h"
#include "worker/stop_signals.h"

namespace vx::cmd::pg {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kCopyBuffer = 32 * 1024;
constexpr auto kRelayDialTimeout = std::chrono::seconds(15);
constexpr auto kCancelTimeout = std::chrono::seconds(10);
// After an ErrorResponse, how long the client may take to read it and close.
constexpr auto kLingerAfterError = std::chrono::seconds(1);
constexpr auto kMaxRetryWait = std::chrono::seconds(60);
constexpr auto kCloseGrace = std::chrono::seconds(2);
// Encryption requests a client may send before its startup message (libpq
// sends at most a GSSENCRequest and then an SSLRequest).
constexpr int kMaxEncryptionRequests = 2;

auto Awaitable(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string SslError(const char* what, const error_code& ec) { return std::string(what) + ": " + ec.message(); }

// The TLS settings for the relay: our certificate and key, and the
// organization's CA as the only trust anchor. As libpq's verify-ca, the
// chain is checked and the host name is not.
Result<std::shared_ptr<ssl::context>> RelayTls(const ProxyCredentials& creds, const std::string& ca_pem) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  error_code ec;
  tls->use_certificate_chain(asio::buffer(creds.cert_pem), ec);
  if (ec) return Fail(SslError("loading the client certificate", ec));
  tls->use_private_key(asio::buffer(creds.key_pem), ssl::context::pem, ec);
  if (ec) return Fail(SslError("loading the client key", ec));
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
    return Fail("the client key does not match the certificate");
  tls->add_certificate_authority(asio::buffer(ca_pem), ec);
  if (ec) return Fail(SslError("loading the organization's CA", ec));
  tls->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return Fail(SslError("setting up TLS", ec));
  return tls;
}

using RelayStream = io::TlsStream;

// A side's failed read or write, named for the session log. An operation
// cut short because the other direction ended the session is no failure.
io::TcpStream::Describe Side(const char* reading, const char* writing) {
  return [reading, writing](bool is_read, const error_code& ec) -> Error {
    if (ec == asio::error::operation_aborted) return io::ErrConnectionClosed;
    return Error(std::string(is_read ? reading : writing) + ": " + ec.message());
  };
}

bool IsIPAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A TLS connection to the relay's Postgres front, opened the way a Postgres
// client opens one: SSLRequest, 'S', then the handshake.
asio::awaitable<Result<std::unique_ptr<RelayStream>>> DialRelay(const ProxyOptions& opts,
                                                                std::shared_ptr<ssl::context> tls) {
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<RelayStream>(tcp::socket(ex), std::move(tls),
                                              Side("reading from the relay", "writing to the relay"));
  auto& sock = stream->Stream().next_layer();
  asio::steady_timer deadline(ex);
  bool timed_out = false;
  deadline.expires_after(kRelayDialTimeout);
  deadline.async_wait([&](error_code ec) {
    if (ec) return;
    timed_out = true;
    error_code ignored;
    sock.close(ignored);
  });
  auto failed = [&](const std::string& what, const error_code& ec) -> Error {
    return Error("relay " + opts.relay_host + ":" + opts.relay_port + ": " + what + ": " +
                 (timed_out ? std::string("timed out") : ec.message()));
  };
  error_code ec;
  tcp::resolver resolver(ex);
  auto endpoints = co_await resolver.async_resolve(opts.relay_host, opts.relay_port, Awaitable(ec));
  if (ec) co_return Fail(failed("resolving", ec));
  co_await asio::async_connect(sock, endpoints, Awaitable(ec));
  if (ec) co_return Fail(failed("connecting", ec));
  sock.set_option(tcp::no_delay(true), ec);
  const std::string ssl_request("\0\0\0\x08\x04\xd2\x16\x2f", 8);
  co_await asio::async_write(sock, asio::buffer(ssl_request), Awaitable(ec));
  if (ec) co_return Fail(failed("asking for TLS", ec));
  char answer = 0;
  co_await asio::async_read(sock, asio::buffer(&answer, 1), Awaitable(ec));
  if (ec) co_return Fail(failed("asking for TLS", ec));
  if (answer != 'S') co_return Fail(Error("relay " + opts.relay_host + ":" + opts.relay_port + " refused TLS"));
  if (!IsIPAddress(opts.relay_host))
    SSL_set_tlsext_host_name(stream->Stream().native_handle(), opts.relay_host.c_str());
  co_await stream->Stream().async_handshake(ssl::stream_base::client, Awaitable(ec));
  if (ec) co_return Fail(failed("TLS handshake", ec));
  deadline.cancel();
  co_return stream;
}

class Server;

// One client connection and, once its startup is through, its relay connection.
struct Session {
  Session(uint64_t id, tcp::socket c)
      : id(id), client(std::move(c), Side("reading from the client", "writing to the client")) {}
  // Ends both sides at once; pending reads and writes fail.
  void Cut() {
    client.Close();
    if (relay) relay->Close();
  }
  tcp::socket& Socket() { return client.Socket(); }
  uint64_t id;
  io::TcpStream client;
  std::shared_ptr<ssl::context> tls;  // the credentials the relay connection was made with
  std::unique_ptr<RelayStream> relay;
  std::optional<BackendKey> key;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(asio::any_io_executor ex, const ProxyOptions& opts, tcp::acceptor acceptor, std::shared_ptr<ssl::context> tls)
      : ex_(std::move(ex)),
        opts_(opts),
        acceptor_(std::move(acceptor)),
        tls_(std::move(tls)),
        sessions_(std::make_shared<worker::Sessions>()),
        trim_(std::make_shared<worker::IdleTrim>(ex_, worker::kTrimAfterIdle)) {}

  worker::Sessions& Sessions() { return *sessions_; }
  void StopAccepting() {
    error_code ignored;
    acceptor_.close(ignored);
  }
  void UseCredentials(std::shared_ptr<ssl::context> tls) { tls_ = std::move(tls); }

  asio::awaitable<void> Accept() {
    auto self = shared_from_this();
    for (;;) {
      error_code ec;
      tcp::socket c = co_await acceptor_.async_accept(Awaitable(ec));
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) {
        // Out of descriptors, for instance: do not spin.
        pesk::Warnf("accepting a client connection: %s", ec.message());
        const Context never = Context::Background();
        co_await worker::SleepOn(std::chrono::milliseconds(100), never);
        continue;
      }
      auto s = std::make_shared<Session>(++next_id_, std::move(c));
      asio::co_spawn(ex_, Serve(s), asio::detached);
    }
  }

 private:
  // Counts as a session for the drain from accept to close.
  struct Tracked {
    Tracked(worker::Sessions& all, const std::shared_ptr<Session>& s) : all(all), key(s.get()) {
      all.Started(key, [w = std::weak_ptr<Session>(s)] {
        if (auto s = w.lock()) s->Cut();
      });
    }
    ~Tracked() { all.Ended(key); }
    worker::Sessions& all;
    const void* key;
  };

  asio::awaitable<void> Serve(std::shared_ptr<Session> s) {
    auto self = shared_from_this();
    Tracked tracked(*sessions_, s);
    worker::IdleTrim::Session counted(trim_);
    auto peer = s->Socket().remote_endpoint(ignored_);
    const auto started = std::chrono::steady_clock::now();
    pesk::Debugf("session %d: client %s:%d connected", s->id, peer.address().to_string(), peer.port());
    std::string outcome = co_await Run(s);
    pesk::Debugf("session %d: ended after %.1fs: %s", s->id,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), outcome);
    if (s->key) {
      auto it = keys_.find(*s->key);
      if (it != keys_.end() && it->second.lock() == s) keys_.erase(it);
    }
    s->Cut();
  }

  // The whole session; returns how it ended, for the log.
  asio::awaitable<std::string> Run(std::shared_ptr<Session> s) {
    // The startup phase has a deadline: a client that sends nothing is closed.
    asio::steady_timer deadline(ex_);
    bool timed_out = false;
    deadline.expires_after(opts_.startup_timeout);
    deadline.async_wait([&, s](error_code ec) {
      if (ec) return;
      timed_out = true;
      s->client.Close();
    });
    auto startup = co_await ReadStartup(*s);
    if (!startup) {
      co_return timed_out ? std::string("no startup message within the time allowed") : startup.error().Text();
    }
    if (startup->kind == StartupKind::Cancel) {
      deadline.cancel();
      co_return co_await ForwardCancel(startup->cancel);
    }
    auto params = ParamsForRelay(*startup);
    if (!params) {
      co_await RefuseClient(*s, "3D000", params.error().Text());
      co_return params.error().Text();
    }
    s->tls = tls_;
    auto relay = co_await DialRelay(opts_, s->tls);
    deadline.cancel();
    if (timed_out) co_return std::string("client went away during the relay connection");
    if (!relay) {
      co_await RefuseClient(*s, "08006", "vx pg proxy: " + relay.error().Text());
      co_return relay.error().Text();
    }
    s->relay = std::move(*relay);
    error_code ec;
    co_await asio::async_write(s->relay->Stream(), asio::buffer(StartupMessage(*params)), Awaitable(ec));
    if (ec) co_return SslError("sending the startup message to the relay", ec);
    pesk::Debugf("session %d: connected to the relay for database %q", s->id, opts_.database);

    AsyncTaskGroup both(ex_);
    KeyWatch from_relay(*this, s);
    both.Spawn(Copy(s, s->client, *s->relay));
    both.Spawn(Copy(s, from_relay, s->client));
    auto st = co_await both.Wait();
    co_return st ? std::string("closed") : st.error().Text();
  }

  // Encryption requests are declined ('N': the proxy is plain TCP on
  // loopback); returns the startup message or a cancel request.
  asio::awaitable<Result<StartupPacket>> ReadStartup(Session& s) {
    for (int requests = 0;; ++requests) {
      std::string packet(4, '\0');
      error_code ec;
      co_await asio::async_read(s.Socket(), asio::buffer(packet), Awaitable(ec));
      if (ec) co_return Fail(ec == asio::error::eof ? "client closed before its startup message" : ec.message());
      StartupPacket p;
      auto len = StartupPacketLength(reinterpret_cast<const unsigned char*>(packet.data()));
      if (!len) {
        p.invalid_reason = "invalid length of startup packet";
      } else {
        packet.resize(*len);
        co_await asio::async_read(s.Socket(), asio::buffer(packet.data() + 4, *len - 4), Awaitable(ec));
        if (ec) co_return Fail(ec == asio::error::eof ? "client closed in its startup message" : ec.message());
        p = ParseStartupPacket(packet);
      }
      switch (p.kind) {
        case StartupKind::SSLRequest:
        case StartupKind::GSSENCRequest:
          if (requests < kMaxEncryptionRequests) {
            co_await asio::async_write(s.Socket(), asio::buffer("N", 1), Awaitable(ec));
            if (ec) co_return Fail(ec.message());
            continue;
          }
          p.invalid_reason = "too many encryption requests";
          break;
        case StartupKind::Cancel:
        case StartupKind::Startup: co_return p;
        case StartupKind::Invalid: break;
      }
      co_await RefuseClient(s, "08P01", p.invalid_reason);
      co_return Fail(p.invalid_reason);
    }
  }

  // The client's parameters, for the proxy's one database. A client that
  // names no database, or its user name (libpq's default), gets it; another
  // name is refused rather than silently answered by a different database.
  Result<std::vector<std::pair<std::string, std::string>>> ParamsForRelay(const StartupPacket& p) {
    auto asked = p.Param("database");
    auto user = p.Param("user");
    if (asked && !asked->empty() && *asked != opts_.database && *asked != user.value_or(""))
      return Fail("database \"" + *asked + "\" is not served here: this proxy serves \"" + opts_.database +
                  "\" (start another with vx pg proxy --database " + *asked + ")");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : p.params)
      if (k != "database") out.emplace_back(k, v);
    out.emplace_back("database", opts_.database);
    return out;
  }

  // A FATAL ErrorResponse, then the connection is closed once the client has
  // read it (so that our close does not reset what it still has to read).
  asio::awaitable<void> RefuseClient(Session& s, const std::string& sqlstate, const std::string& message) {
    error_code ec;
    co_await asio::async_write(s.Socket(), asio::buffer(ErrorResponse("FATAL", sqlstate, message)), Awaitable(ec));
    if (ec) co_return;
    s.Socket().shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer linger(ex_);
    linger.expires_after(kLingerAfterError);
    linger.async_wait([&s](error_code e) {
      if (!e) s.client.Close();
    });
    std::array<char, 512> sink;
    while (!ec) co_await s.Socket().async_read_some(asio::buffer(sink), Awaitable(ec));
    linger.cancel();
  }

  // A cancel request goes to the relay, with our certificate, only for a
  // session of this proxy: the key must be one the relay gave to a client here.
  asio::awaitable<std::string> ForwardCancel(BackendKey key) {
    auto it = keys_.find(key);
    if (it == keys_.end() || it->second.expired()) co_return std::string("cancel request for no session of ours");
    const uint64_t target = it->second.lock()->id;
    auto relay = co_await DialRelay(opts_, tls_);
    if (!relay) co_return "cancel request for session " + std::to_string(target) + ": " + relay.error().Text();
    error_code ec;
    co_await asio::async_write((*relay)->Stream(), asio::buffer(CancelRequestPacket(key)), Awaitable(ec));
    if (ec) co_return SslError("sending the cancel request", ec);
    // The server closes once it has taken the request.
    asio::steady_timer limit(ex_);
    limit.expires_after(kCancelTimeout);
    auto* r = relay->get();
    limit.async_wait([r](error_code e) {
      if (!e) r->Close();
    });
    std::array<char, 64> sink;
    while (!ec) co_await (*relay)->Stream().async_read_some(asio::buffer(sink), Awaitable(ec));
    limit.cancel();
    co_return "cancel request passed on for session " + std::to_string(target);
  }

  // One direction of the splice. Either end, or a failure, ends the session:
  // the other direction is cut rather than half-closed.
  asio::awaitable<Status> Copy(std::shared_ptr<Session> s, io::ByteStream& from, io::ByteStream& to) {
    io::PumpOptions copying;
    copying.buffer_size = kCopyBuffer;
    auto n = co_await io::Pump(from, to, std::move(copying));
    s->Cut();
    if (!n && !n.error().Is(io::ErrConnectionClosed)) co_return Fail(n.error());
    co_return Ok();
  }

  // The relay's side as the client reads it: the startup answer is watched
  // for the session's cancel key before it is passed on.
  class KeyWatch : public io::ByteStream {
   public:
    KeyWatch(Server& server, std::shared_ptr<Session> s) : server_(server), s_(std::move(s)) {}
    asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override {
      auto n = co_await s_->relay->ReadSome(buf);
      if (n && *n > 0 && !scanner_.Done()) {
        scanner_.Feed(std::string_view(static_cast<const char*>(buf.data()), *n));
        if (scanner_.Key() && !s_->key) {
          s_->key = scanner_.Key();
          server_.keys_[*s_->key] = s_;
        }
      }
      co_return n;
    }
    asio::awaitable<Status> Write(asio::const_buffer buf) override { return s_->relay->Write(buf); }
    asio::awaitable<Status> CloseWrite() override { return s_->relay->CloseWrite(); }
    void Close() override { s_->relay->Close(); }

   private:
    Server& server_;
    std::shared_ptr<Session> s_;
    StartupAnswerScanner scanner_;
  };

  asio::any_io_executor ex_;
  const ProxyOptions& opts_;
  tcp::acceptor acceptor_;
  std::shared_ptr<ssl::context> tls_;  // for new connections
  std::shared_ptr<worker::Sessions> sessions_;
  // What a burst of sessions freed goes back to the system once they are over.
  std::shared_ptr<worker::IdleTrim> trim_;
  std::map<BackendKey, std::weak_ptr<Session>> keys_;
  uint64_t next_id_ = 0;
  error_code ignored_;
};

Result<tcp::acceptor> Listen(asio::io_context& ioc, const ProxyOptions& opts) {
  error_code ec;
  auto addr = asio::ip::make_address(opts.address, ec);
  if (ec) return Fail("--address " + opts.address + ": not an IP address");
  tcp::endpoint at(addr, opts.port);
  tcp::acceptor a(ioc);
  auto failed = [&](const error_code& e) {
    std::string where = addr.is_v6() ? "[" + opts.address + "]" : opts.address;
    std::string msg = "listening on " + where + ":" + std::to_string(opts.port) + ": " + e.message();
    if (e == asio::error::address_in_use) msg += " (choose another with --port, or --port 0 for any free port)";
    return Error(msg);
  };
  a.open(at.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(failed(ec));
  return a;
}

std::string FormatSeconds(Seconds d) { return fmt::format("{:.1f}s", d.count()); }

// Renews the credentials before they expire; a failure is logged and
// retried with growing waits, and running sessions are never touched.
asio::awaitable<void> RenewLoop(std::shared_ptr<Server> server, const ProxyOptions& opts, std::chrono::seconds lifetime,
                                RenewFunc renew, BlockingPool& pool, Context stop) {
  int renewals = 0;
  for (;;) {
    auto delay = std::max(RenewalDelay(Seconds(lifetime)), Seconds(1));
    auto slept = co_await worker::SleepOn(std::chrono::duration_cast<Clock::Duration>(delay), stop);
    if (!slept) co_return;
    worker::FibonacciBackoff backoff;
    for (;;) {
      // A named call: g++ 12 destroys a lambda temporary of a co_await twice.
      auto call = [&renew, &stop] { return renew(stop); };
      auto fresh = co_await pool.Run(call);
      if (stop.Done()) co_return;
      std::optional<Error> failure;
      if (fresh) {
        auto tls = RelayTls(*fresh, opts.ca_pem);
        if (tls) {
          server->UseCredentials(std::move(*tls));
          lifetime = fresh->lifetime;
          ++renewals;
          pesk::Debugf("client certificate renewed (renewal %d): valid for %s, next renewal in %s", renewals,
                       FormatSeconds(Seconds(lifetime)), FormatSeconds(RenewalDelay(Seconds(lifetime))));
          break;
        }
        failure = tls.error();
      } else {
        failure = fresh.error();
      }
      auto wait = std::min<Clock::Duration>(backoff.Next(), kMaxRetryWait);
      pesk::Warnf("renewing the client certificate failed: %s (trying again in %s)", failure->Text(),
                  FormatSeconds(wait));
      if (!co_await worker::SleepOn(wait, stop)) co_return;
    }
  }
}

}  // namespace

Status RunProxy(const Context& ctx, const ProxyOptions& opts, const ProxyCredentials& first, RenewFunc renew,
                const ListeningFunc& listening) {
  auto tls = RelayTls(first, opts.ca_pem);
  if (!tls) return Fail(tls.error());
  asio::io_context ioc;
  auto acceptor = Listen(ioc, opts);
  if (!acceptor) return Fail(acceptor.error());
  auto bound = acceptor->local_endpoint();
  listening(bound.address().to_string(), bound.port());

  BlockingPool calls(1);
  worker::StopSignals signals(ioc.get_executor(), ctx, opts.handle_signals);
  auto server = std::make_shared<Server>(ioc.get_executor(), opts, std::move(*acceptor), std::move(*tls));
  asio::co_spawn(ioc, server->Accept(), asio::detached);
  asio::co_spawn(ioc, RenewLoop(server, opts, first.lifetime, std::move(renew), calls, signals.Stop()), asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        AsyncSignal stopped(ex);
        {
          worker::OnDoneOn on_stop(ex, signals.Stop(), [&stopped] { stopped.Fire(); });
          co_await stopped.Wait();
        }
        server->StopAccepting();
        co_await worker::Drain(server->Sessions(), opts.shutdown_timeout, signals.Hard());
        calls.Stop();
        signals.Close();
        ioc.stop();
      },
      asio::detached);
  ioc.run();
  // Cut sessions get a moment to close; whatever is left then goes with the executor.
  ioc.restart();
  ioc.run_for(kCloseGrace);
  return Ok();
}

}  // namespace vx::cmd::pg

#include "lib/p2p/host.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "lib/base/async.h"
#include "lib/io/deadline.h"
#include "lib/p2p/identify.h"
#include "lib/p2p/multistream.h"
#include "lib/p2p/ping.h"
#include "lib/p2p/protocols.h"
#include "lib/p2p/relay_stop.h"
#include "lib/p2p/tcp_conn.h"
#include "lib/p2p/tls.h"
#include "lib/p2p/transport_dial.h"
#include "lib/p2p/transport_listen.h"
#include "lib/p2p/upgrade.h"
#include "lib/p2p/yamux.h"
#include <fmt/format.h>

namespace vx::p2p {
namespace {

using asio::ip::tcp;
// Streams waiting in a listener's queue before new ones are reset.
constexpr size_t kMaxQueuedStreams = 1024;
// Time an inbound stream gets to name its protocol.
constexpr std::chrono::seconds kNegotiationTimeout{30};

// Whether a new connection came through a relay's circuit.
enum class Route { Direct, Relayed };

class ListenerImpl : public StreamListener {
 public:
  ListenerImpl(const asio::any_io_executor& ex, std::function<void()> on_close)
      : ready_(ex), on_close_(std::move(on_close)) {}
  ~ListenerImpl() override { Close(); }
  asio::awaitable<Result<std::shared_ptr<Stream>>> Accept() override {
    while (queue_.empty() && !closed_) co_await ready_.Wait();
    if (closed_) co_return Fail(ErrListenerClosed);
    auto s = queue_.front();
    queue_.pop_front();
    co_return s;
  }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    for (auto& s : queue_) s->Reset();
    queue_.clear();
    ready_.NotifyAll();
    if (on_close_) {
      auto cb = std::move(on_close_);
      cb();
    }
  }
  void Push(std::shared_ptr<Stream> s) {
    if (closed_ || queue_.size() >= kMaxQueuedStreams) {
      s->Reset();
      return;
    }
    queue_.push_back(std::move(s));
    ready_.NotifyAll();
  }

 private:
  Notifier ready_;
  std::deque<std::shared_ptr<Stream>> queue_;
  bool closed_ = false;
  std::function<void()> on_close_;
};

struct Connection {
  std::shared_ptr<yamux::Session> session;
  PeerId peer;
  PublicKey key;
  Multiaddr remote_addr;
  bool relayed = false;
  std::string transport = "tcp";
  std::string proxy;
  Multiaddr dialled;  // the address of an outbound connection
};

class HostImpl : public Host {
 public:
  HostImpl(asio::any_io_executor ex, PrivateKey key, HostOptions opts, std::shared_ptr<TlsConfig> tls)
      : ex_(ex),
        key_(std::move(key)),
        id_(PeerId::FromPublicKey(key_.Public())),
        opts_(std::move(opts)),
        tls_(std::move(tls)) {}

  Status StartListening() {
    for (const auto& addr : opts_.listen_addrs) {
      auto acc = ListenTcp(ex_, addr);
      if (!acc) return Fail(acc.error());
      acceptors_.push_back(*acc);
    }
    return Ok();
  }

  void StartAccepting() {
    auto self = std::static_pointer_cast<HostImpl>(shared_from_this());
    for (auto& acc : acceptors_)
      asio::co_spawn(
          ex_,
          AcceptTcp(
              acc, [self] { return self->closed_; }, [self](std::shared_ptr<TcpConn> raw) { self->Accepted(raw); }),
          asio::detached);
  }

  using Host::NewStream;
  PeerId ID() const override { return id_; }

  std::vector<Multiaddr> ListenAddrs() const override {
    std::vector<Multiaddr> out;
    for (const auto& acc : acceptors_) {
      boost::system::error_code ec;
      auto ep = acc->local_endpoint(ec);
      if (!ec) out.push_back(EndpointToMultiaddr(ep));
    }
    return out;
  }

  // The public coroutines copy their arguments first: a caller may pass
  // temporaries that end before the coroutine body runs.
  asio::awaitable<Status> Connect(const PeerInfo& peer) override { return DoConnect(peer); }
  asio::awaitable<Result<std::shared_ptr<Stream>>> NewStream(const PeerId& peer,
                                                             std::vector<std::string> protocols) override {
    return DoNewStream(peer, std::move(protocols));
  }

  asio::awaitable<Status> DoConnect(PeerInfo peer) {
    auto self = shared_from_this();
    if (closed_) co_return Fail("p2p: host is closed");
    if (peer.id.empty()) co_return Fail("p2p: connect: no peer ID");
    if (peer.id == id_) co_return Fail("p2p: connect: cannot dial self");
    Logf(LogLevel::Debug, "p2p: connecting to {}", peer.id.ToString());
    if (!peer.addrs.empty()) addrs_[peer.id] = peer.addrs;
    if (ConnectednessTo(peer.id) == Connectedness::Connected) co_return Ok();
    if (peer.addrs.empty()) co_return Fail("p2p: no addresses for peer " + peer.id.ToString());
    std::string errors, offered;
    bool tried = false;
    for (const auto& addr : peer.addrs) {
      auto target = ParseDialTarget(addr, peer.id);
      if (!target && target.error().Is(ErrUnsupportedTransport)) {
        Logf(LogLevel::Debug, "p2p: skipping {}: transport {} is not supported", addr.ToString(), TransportName(addr));
        offered += (offered.empty() ? "" : ", ") + TransportName(addr);
        errors += "\n  * [" + addr.ToString() + "] " + target.error().Text();
        continue;
      }
      tried = true;
      Result<std::shared_ptr<Connection>> conn = Fail("p2p: no dial");
      if (target) {
        conn = co_await DialAddr(addr, *target, peer.id);
      } else {
        conn = Fail(target.error());
      }
      if (conn) co_return Ok();
      if (conn.error().Is(ErrPeerRefused)) co_return Fail(conn.error());
      errors += "\n  * [" + addr.ToString() + "] " + conn.error().Text();
      if (closed_) break;
    }
    if (!tried)
      co_return Fail("p2p: no usable address for " + peer.id.ToString() + ": transports offered: " + offered +
                     " (dialled here: tcp, ws, wss)");
    co_return Fail("failed to dial " + peer.id.ToString() + ":" + errors);
  }

  std::optional<ConnectionInfo> ConnectionInfoTo(const PeerId& peer) const override {
    auto best = BestConnection(peer);
    if (!best) return std::nullopt;
    return ConnectionInfo{best->dialled.empty() ? best->remote_addr : best->dialled,
                          best->relayed ? "p2p-circuit" : best->transport, best->proxy};
  }

  Connectedness ConnectednessTo(const PeerId& peer) const override {
    auto it = conns_.find(peer);
    return it != conns_.end() && !it->second.empty() ? Connectedness::Connected : Connectedness::NotConnected;
  }

  asio::awaitable<Result<std::shared_ptr<Stream>>> DoNewStream(PeerId peer, std::vector<std::string> protocols) {
    auto self = shared_from_this();
    if (closed_) co_return Fail("p2p: host is closed");
    auto conn = BestConnection(peer);
    if (!conn) {
      auto it = addrs_.find(peer);
      if (it == addrs_.end()) co_return Fail("p2p: no connection to peer " + peer.ToString());
      PeerInfo known{peer, it->second};
      auto st = co_await DoConnect(known);
      if (!st) co_return Fail(st.error());
      conn = BestConnection(peer);
      if (!conn) co_return Fail("p2p: no connection to peer " + peer.ToString());
    }
    auto stream = co_await conn->session->Open();
    if (!stream) co_return Fail(stream.error().Wrap("p2p: opening stream"));
    auto proto = co_await SelectAsDialer(**stream, protocols);
    if (!proto) {
      (*stream)->Reset();
      // A peer that cannot take the stream yet resets it unacknowledged:
      // callers may try again later, unlike a failed negotiation.
      if (proto.error().Is(ErrStreamRefused)) co_return Fail(ErrStreamRefused);
      co_return Fail(proto.error().Wrap("p2p: negotiating stream protocol"));
    }
    (*stream)->SetProtocol(*proto);
    co_return std::shared_ptr<Stream>(*stream);
  }

  Result<std::shared_ptr<StreamListener>> Listen(const std::string& protocol) override {
    if (closed_) return Fail("p2p: host is closed");
    if (listeners_.count(protocol) || handlers_.count(protocol))
      return Fail("p2p: protocol " + protocol + " already has a listener");
    std::weak_ptr<HostImpl> weak = std::static_pointer_cast<HostImpl>(shared_from_this());
    auto l = std::make_shared<ListenerImpl>(ex_, [weak, protocol]() {
      if (auto h = weak.lock()) {
        h->listeners_.erase(protocol);
        h->SchedulePush();
      }
    });
    listeners_[protocol] = l;
    SchedulePush();
    return std::shared_ptr<StreamListener>(l);
  }

  void SetStreamHandler(const std::string& protocol, StreamHandler handler) override {
    handlers_[protocol] = std::move(handler);
    SchedulePush();
  }
  void RemoveStreamHandler(const std::string& protocol) override {
    handlers_.erase(protocol);
    SchedulePush();
  }

  Result<int> SubscribeConnectedness(std::function<void(const ConnectednessEvent&)> cb) override {
    if (closed_) return Fail("p2p: host is closed");
    int id = ++next_sub_;
    subs_[id] = std::move(cb);
    return id;
  }
  void Unsubscribe(int id) override { subs_.erase(id); }

  void SetPeerGate(PeerGate gate) override {
    opts_.peer_gate = std::move(gate);
    ++gate_generation_;  // connections still being set up check the new gate when added
    std::vector<std::shared_ptr<Connection>> refused;
    for (auto& [peer, list] : conns_)
      if (!Admits(peer)) refused.insert(refused.end(), list.begin(), list.end());
    for (auto& c : refused) {
      Logf(LogLevel::Warn, "p2p: closing connection to {}: peer not allowed", c->peer.ToString());
      c->session->Close();
    }
  }

  void RefuseNewStreams() override {
    refusing_ = true;
    for (auto& [peer, list] : conns_)
      for (auto& c : list) c->session->RefuseNewStreams();
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    subs_.clear();
    for (auto& acc : acceptors_) {
      boost::system::error_code ec;
      acc->close(ec);
    }
    auto listeners = listeners_;
    for (auto& [p, l] : listeners)
      if (auto s = l.lock()) s->Close();
    listeners_.clear();
    handlers_.clear();
    auto conns = conns_;
    for (auto& [peer, list] : conns)
      for (auto& c : list) c->session->Close();
    conns_.clear();
  }

  ~HostImpl() override { Close(); }

 private:
  bool Admits(const PeerId& peer) const { return !opts_.peer_gate || opts_.peer_gate(peer); }

  template <class... A>
  void Logf(LogLevel level, fmt::format_string<A...> f, A&&... args) const {
    if (opts_.log) opts_.log(level, fmt::format(f, std::forward<A>(args)...));
  }

  std::shared_ptr<Connection> BestConnection(const PeerId& peer) const {
    auto it = conns_.find(peer);
    if (it == conns_.end()) return nullptr;
    std::shared_ptr<Connection> best;
    for (auto& c : it->second) {
      if (c->session->closed()) continue;
      if (!best || (best->relayed && !c->relayed)) best = c;
    }
    return best;
  }

  asio::awaitable<Result<std::shared_ptr<Connection>>> DialAddr(const Multiaddr& addr, const DialTarget& target,
                                                                const PeerId& expected) {
    io::Deadline deadline(ex_, opts_.dial_timeout);
    uint64_t gate = gate_generation_;
    std::optional<HttpProxy> proxy;
    if (opts_.proxy_for) {
      auto chosen = opts_.proxy_for(target.host);
      if (!chosen) co_return Fail(chosen.error());
      proxy = *chosen;
    }
    auto dialed = co_await DialTransport(ex_, target, proxy, deadline, opts_.log);
    if (!dialed) co_return Fail(dialed.error());
    auto raw = dialed->raw;
    deadline.OnExpiry([raw]() { raw->Close(); });
    // Behind a proxy or a WebSocket the socket's peer says little: keep the address dialled.
    Multiaddr remote = target.kind == TransportKind::Tcp && dialed->proxy.empty() ? dialed->remote : addr;
    auto conn = co_await Upgrade(raw, Side::Dialer, expected, remote, Route::Direct, gate);
    if (deadline.Expired()) co_return Fail("p2p: dial timeout");
    if (conn) {
      (*conn)->transport = dialed->transport;
      (*conn)->proxy = dialed->proxy;
      (*conn)->dialled = addr;
    }
    co_return conn;
  }

  asio::awaitable<Result<std::shared_ptr<Connection>>> Upgrade(std::shared_ptr<Stream> raw, Side side,
                                                               std::optional<PeerId> expected, Multiaddr remote_addr,
                                                               Route route, uint64_t gate) {
    auto self = shared_from_this();
    const bool outbound = side == Side::Dialer;
    auto tls = co_await Secure(raw, side, tls_, expected);
    if (!tls) co_return Fail(tls.error());
    if (tls->remote_peer == id_) co_return Fail("p2p: connected to self");
    if (!outbound && !Admits(tls->remote_peer)) {
      Logf(LogLevel::Warn, "p2p: refused connection from {}: peer not allowed", tls->remote_peer.ToString());
      tls->conn->Reset();
      co_return Fail(ErrPeerRefused);
    }
    if (auto mux = co_await NegotiateMuxer(*tls, side); !mux) co_return Fail(mux.error());
    if (closed_) co_return Fail("p2p: host is closed");
    // Checked again now that nothing suspends before the connection is
    // registered: the gate may have changed while it was set up.
    if ((!outbound || gate != gate_generation_) && !Admits(tls->remote_peer)) {
      Logf(LogLevel::Warn, "p2p: refused connection {} {}: peer not allowed", outbound ? "to" : "from",
           tls->remote_peer.ToString());
      tls->conn->Reset();
      co_return Fail(ErrPeerRefused);
    }
    yamux::Options yo;
    yo.client = outbound;
    yo.max_streams = opts_.max_streams_per_connection;
    yo.max_buffered = opts_.max_buffered_per_connection;
    yo.log = opts_.log;
    auto conn = std::make_shared<Connection>();
    conn->session = std::make_shared<yamux::Session>(ex_, tls->conn, yo, tls->remote_peer);
    conn->peer = tls->remote_peer;
    conn->key = tls->remote_key;
    conn->remote_addr = std::move(remote_addr);
    conn->relayed = route == Route::Relayed;
    AddConnection(conn);
    co_return conn;
  }

  void AddConnection(const std::shared_ptr<Connection>& conn) {
    std::weak_ptr<HostImpl> weak = std::static_pointer_cast<HostImpl>(shared_from_this());
    std::weak_ptr<Connection> wc = conn;
    conn->session->on_stream = [weak, wc](std::shared_ptr<yamux::YamuxStream> s) {
      auto h = weak.lock();
      auto c = wc.lock();
      if (!h || !c) {
        s->Reset();
        return;
      }
      if (!h->Admits(c->peer)) {
        h->Logf(LogLevel::Debug, "p2p: refused stream from {}: peer not allowed", c->peer.ToString());
        s->Reset();
        return;
      }
      asio::co_spawn(h->ex_, h->ServeInbound(c, std::move(s)), asio::detached);
    };
    conn->session->on_close = [weak, conn](const Error& why) {
      if (auto h = weak.lock()) h->OnConnectionClosed(conn, why);
    };
    auto& list = conns_[conn->peer];
    bool first = list.empty();
    list.push_back(conn);
    if (refusing_) conn->session->RefuseNewStreams();
    conn->session->Start();
    Logf(LogLevel::Debug, "p2p: connected to {}{}", conn->peer.ToString(), conn->relayed ? " through a relay" : "");
    if (first) Emit(conn->peer, Connectedness::Connected);
  }

  void OnConnectionClosed(const std::shared_ptr<Connection>& conn, const Error& why) {
    Logf(LogLevel::Debug, "p2p: connection to {} closed: {}", conn->peer.ToString(), why.Text());
    auto it = conns_.find(conn->peer);
    if (it == conns_.end()) return;
    auto& list = it->second;
    std::erase(list, conn);
    if (list.empty()) {
      conns_.erase(it);
      Emit(conn->peer, Connectedness::NotConnected);
    }
  }

  void Emit(const PeerId& peer, Connectedness state) {
    if (closed_) return;
    auto subs = subs_;
    ConnectednessEvent ev{peer, state};
    for (auto& [id, cb] : subs) {
      if (subs_.count(id)) cb(ev);
    }
  }

  bool Supported(const std::string& p) const {
    if (p == kIdentifyProtocol || p == kIdentifyPushProtocol || p == kPingProtocol) return true;
    if (p == kRelayStopProtocol) return opts_.enable_relay_transport;
    return handlers_.count(p) || listeners_.count(p);
  }

  std::vector<std::string> Protocols() const {
    std::set<std::string> all{kIdentifyProtocol, kIdentifyPushProtocol, kPingProtocol};
    if (opts_.enable_relay_transport) all.insert(kRelayStopProtocol);
    for (const auto& [p, h] : handlers_) all.insert(p);
    for (const auto& [p, l] : listeners_) all.insert(p);
    return {all.begin(), all.end()};
  }

  asio::awaitable<void> ServeInbound(std::shared_ptr<Connection> conn, std::shared_ptr<yamux::YamuxStream> s) {
    auto self = std::static_pointer_cast<HostImpl>(shared_from_this());
    io::Deadline deadline(ex_, kNegotiationTimeout);
    std::weak_ptr<yamux::YamuxStream> ws = s;
    deadline.OnExpiry([ws]() {
      if (auto st = ws.lock()) st->Reset();
    });
    auto proto = co_await SelectAsListener(*s, [this](const std::string& p) { return Supported(p); });
    if (!proto) {
      Logf(LogLevel::Debug, "p2p: inbound stream from {}: {}", conn->peer.ToString(), proto.error().Text());
      s->Reset();
      co_return;
    }
    deadline.OnExpiry(nullptr);
    s->SetProtocol(*proto);
    if (*proto == kIdentifyProtocol) {
      co_await ServeIdentify(s, IdentifyMessageFor(*conn));
    } else if (*proto == kIdentifyPushProtocol) {
      co_await ServeIdentifyPush(s, conn->peer, opts_.log);
    } else if (*proto == kPingProtocol) {
      co_await ServePing(s);
    } else if (*proto == kRelayStopProtocol) {
      co_await ServeRelayStop(conn, s);
    } else if (auto h = handlers_.find(*proto); h != handlers_.end()) {
      auto handler = h->second;
      co_await handler(std::move(s));
    } else if (auto l = listeners_.find(*proto); l != listeners_.end()) {
      if (auto lis = l->second.lock()) lis->Push(std::move(s));
    } else {
      s->Reset();  // unregistered while negotiating
    }
  }

  Bytes IdentifyMessageFor(const Connection& conn) const {
    return IdentifyMessage(key_, ListenAddrs(), conn.remote_addr, Protocols());
  }

  // Tells connected peers about a changed protocol list, once per burst of changes.
  void SchedulePush() {
    if (push_pending_ || closed_ || conns_.empty()) return;
    push_pending_ = true;
    auto self = std::static_pointer_cast<HostImpl>(shared_from_this());
    asio::post(ex_, [self]() {
      self->push_pending_ = false;
      if (self->closed_) return;
      for (auto& [peer, list] : self->conns_)
        if (!list.empty()) {
          auto conn = list.front();
          asio::co_spawn(self->ex_,
                         PushIdentify(conn->session, [self, conn] { return self->IdentifyMessageFor(*conn); }),
                         asio::detached);
        }
    });
  }

  asio::awaitable<void> ServeRelayStop(std::shared_ptr<Connection> relay, std::shared_ptr<Stream> s) {
    auto initiator = co_await AnswerRelayStop(
        *s, relay->peer, [this](const PeerId& p) { return Admits(p); }, opts_.log);
    if (!initiator) co_return;
    auto addr = relay->remote_addr;
    auto circuit = Multiaddr::Parse("/p2p/" + relay->peer.ToString() + "/p2p-circuit");
    if (circuit) addr = addr.Encapsulate(*circuit);
    io::Deadline deadline(ex_, opts_.dial_timeout);
    deadline.OnExpiry([s]() { s->Reset(); });
    auto conn = co_await Upgrade(s, Side::Listener, *initiator, addr, Route::Relayed, gate_generation_);
    if (!conn) {
      if (!conn.error().Is(ErrPeerRefused))
        Logf(LogLevel::Error, "p2p: relayed connection from {} via {}: {}", initiator->ToString(),
             relay->peer.ToString(), conn.error().Text());
      s->Reset();
    }
  }

  // Each accepted connection is upgraded on a coroutine of its own.
  void Accepted(std::shared_ptr<TcpConn> raw) {
    auto self = std::static_pointer_cast<HostImpl>(shared_from_this());
    asio::co_spawn(
        ex_,
        [self, raw]() -> asio::awaitable<void> {
          io::Deadline deadline(self->ex_, self->opts_.dial_timeout);
          deadline.OnExpiry([raw]() { raw->Close(); });
          auto conn = co_await self->Upgrade(raw, Side::Listener, std::nullopt, raw->RemoteAddr(), Route::Direct,
                                             self->gate_generation_);
          if (!conn && !conn.error().Is(ErrPeerRefused))
            self->Logf(LogLevel::Error, "p2p: inbound connection from {}: {}", raw->RemoteAddr().ToString(),
                       conn.error().Text());
        },
        asio::detached);
  }

  asio::any_io_executor ex_;
  PrivateKey key_;
  PeerId id_;
  HostOptions opts_;
  std::shared_ptr<TlsConfig> tls_;
  bool closed_ = false;
  bool refusing_ = false;  // RefuseNewStreams was called
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors_;
  std::map<PeerId, std::vector<std::shared_ptr<Connection>>> conns_;
  std::map<PeerId, std::vector<Multiaddr>> addrs_;
  std::map<std::string, StreamHandler> handlers_;
  std::map<std::string, std::weak_ptr<ListenerImpl>> listeners_;
  std::map<int, std::function<void(const ConnectednessEvent&)>> subs_;
  int next_sub_ = 0;
  bool push_pending_ = false;
  uint64_t gate_generation_ = 0;
};

}  // namespace

Result<std::shared_ptr<Host>> Host::Create(asio::any_io_executor ex, PrivateKey identity, HostOptions opts) {
  if (!identity.impl) return Fail("p2p: host needs an identity key");
  auto tls = TlsConfig::Create(identity);
  if (!tls) return Fail(tls.error().Wrap("p2p: creating host"));
  auto host = std::make_shared<HostImpl>(ex, std::move(identity), std::move(opts), *tls);
  auto st = host->StartListening();
  if (!st) return Fail(st.error());
  host->StartAccepting();
  return std::shared_ptr<Host>(host);
}

}  // namespace vx::p2p

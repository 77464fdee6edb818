// The libp2p host as the worker uses it. This header is the contract between
// the host and its users (the worker run loop, the Postgres and Kubernetes
// relays); the host's internals live beside it.
//
// Everything runs on one Asio executor with C++20 coroutines. A Host is safe
// to use from many coroutines on its executor.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/p2p/crypto.h"
#include "lib/p2p/log.h"
#include "lib/p2p/multiaddr.h"
#include "lib/p2p/peer_id.h"
#include "lib/p2p/proxy_config.h"
#include "lib/p2p/stream.h"

namespace vx::p2p {

namespace asio = boost::asio;

inline const Sentinel ErrPeerRefused{"peer not allowed"};

struct PeerInfo {
  PeerId id;
  std::vector<Multiaddr> addrs;
};

enum class Connectedness { NotConnected, Connected };

struct ConnectednessEvent {
  PeerId peer;
  Connectedness state;
};

// Decides which remote peers may reach the host (see Host::SetPeerGate).
using PeerGate = std::function<bool(const PeerId&)>;

struct HostOptions {
  // The worker listens nowhere; tests may give addresses such as /ip4/127.0.0.1/tcp/0.
  std::vector<Multiaddr> listen_addrs;
  // Accept connections that arrive through a circuit relay v2 (stop protocol).
  bool enable_relay_transport = true;
  std::chrono::milliseconds dial_timeout{15000};
  size_t max_streams_per_connection = 4096;
  // Received data not yet read by the streams of one connection.
  size_t max_buffered_per_connection = 64 * 1024 * 1024;
  // Initial peer gate; empty admits every peer.
  PeerGate peer_gate;
  // Empty: the host logs nothing.
  LogSink log;
  // The HTTP proxy for a dial to a host name or address; empty: direct.
  ProxyChooser proxy_for;
};

// How a connection was made.
struct ConnectionInfo {
  Multiaddr addr;         // the address dialled or accepted
  std::string transport;  // "tcp", "ws", "wss"; "p2p-circuit" for a relayed one
  std::string proxy;      // the HTTP proxy's URL without credentials; "" when direct
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  virtual ~Host() = default;
  static Result<std::shared_ptr<Host>> Create(asio::any_io_executor ex, PrivateKey identity, HostOptions opts = {});

  virtual PeerId ID() const = 0;
  virtual std::vector<Multiaddr> ListenAddrs() const = 0;

  // Dials the peer at its addresses (first that works) unless already connected.
  // (g++ 12 destroys a braced temporary such as PeerInfo{...} twice when it
  // is built inside a co_await expression: pass a named variable.)
  virtual asio::awaitable<Status> Connect(const PeerInfo& peer) = 0;
  virtual Connectedness ConnectednessTo(const PeerId& peer) const = 0;
  // The connection streams to the peer would use; none when not connected.
  virtual std::optional<ConnectionInfo> ConnectionInfoTo(const PeerId&) const { return std::nullopt; }

  // Opens a stream to a connected (or dialable) peer, negotiating the first
  // protocol of the list the remote supports.
  virtual asio::awaitable<Result<std::shared_ptr<Stream>>> NewStream(const PeerId& peer,
                                                                     std::vector<std::string> protocols) = 0;
  // The same for one protocol. (g++ 12 miscompiles a braced list such as
  // {"/proto"} inside a co_await expression: use this or a named vector.)
  asio::awaitable<Result<std::shared_ptr<Stream>>> NewStream(const PeerId& peer, const std::string& protocol) {
    return NewStream(peer, std::vector<std::string>(1, protocol));
  }

  // Incoming streams of the protocol are queued on the returned listener.
  virtual Result<std::shared_ptr<StreamListener>> Listen(const std::string& protocol) = 0;
  // Or handled by a coroutine each.
  using StreamHandler = std::function<asio::awaitable<void>(std::shared_ptr<Stream>)>;
  virtual void SetStreamHandler(const std::string& protocol, StreamHandler handler) = 0;
  virtual void RemoveStreamHandler(const std::string& protocol) = 0;

  // Admits only peers for which the gate returns true (empty: every peer):
  // inbound connections (direct or through a relay) from other peers are
  // refused after the handshake, and streams they open on connections we
  // dialled are reset. Connections to peers the new gate refuses are closed,
  // and connections still being set up (either way) are refused when added.
  virtual void SetPeerGate(PeerGate gate) = 0;

  // Connectedness-changed events; the callback runs on the host's executor.
  // Returns an id for Unsubscribe.
  virtual Result<int> SubscribeConnectedness(std::function<void(const ConnectednessEvent&)> cb) = 0;
  virtual void Unsubscribe(int id) = 0;

  // Going away: streams the peers open from now on are reset before any
  // protocol is spoken on them (so a relay can route elsewhere rather than
  // read it as a missing protocol); streams running go on.
  virtual void RefuseNewStreams() {}

  // Ends every connection, stream and listener.
  virtual void Close() = 0;
};

}  // namespace vx::p2p

// The transports a host dials below the security handshake: TCP and
// WebSockets (plain or over TLS), directly or through an HTTP CONNECT
// proxy. What comes back is the raw byte stream the libp2p upgrade runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/io/deadline.h"
#include "lib/p2p/host.h"
#include "lib/p2p/http_proxy.h"

namespace vx::p2p {

inline const Sentinel ErrUnsupportedTransport{"unsupported transport"};

enum class TransportKind { Tcp, Ws, Wss };

// Where and how one address is dialled.
struct DialTarget {
  std::string host_protocol;  // "ip4", "ip6", "dns", "dns4" or "dns6"
  std::string host;           // address or name, IPv6 without brackets
  uint16_t port = 0;
  TransportKind kind = TransportKind::Tcp;
  std::string server_name;  // the name the wss certificate must carry
};

// The transport an address asks for, as multiaddrs name it: "tcp", "ws",
// "wss" (also for /tls/ws), "quic-v1", "webtransport", "p2p-circuit", ...
std::string TransportName(const Multiaddr& addr);

// The dial of an address this host can speak; ErrUnsupportedTransport for
// the others. An address ending in /p2p/<id> must name the expected peer.
Result<DialTarget> ParseDialTarget(const Multiaddr& addr, const PeerId& expected);

struct DialedConn {
  std::shared_ptr<Stream> raw;
  Multiaddr remote;       // the peer's address as dialled (through a proxy, the proxy hides the real one)
  std::string transport;  // TransportName
  std::string proxy;      // the proxy's URL without credentials; "" when direct
};

// Connects to target, through proxy when given; the deadline's expiry
// aborts whatever step is under way.
asio::awaitable<Result<DialedConn>> DialTransport(const asio::any_io_executor& ex, const DialTarget& target,
                                                  const std::optional<HttpProxy>& proxy, io::Deadline& deadline,
                                                  const LogSink& log);

}  // namespace vx::p2p

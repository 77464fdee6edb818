// Turning a raw connection into a libp2p one, layer by layer as the
// connection-establishment protocol draws them: the security protocol
// ("/tls/1.0.0", chosen by multistream-select, then the TLS handshake), then
// the stream muxer ("/yamux/1.0.0"). The host decides in between whom it
// admits and builds the yamux session.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "lib/p2p/stream.h"
#include "lib/p2p/tls.h"

namespace vx::p2p {

// Which end of a new connection this host is.
enum class Side { Dialer, Listener };

// The security layer: the encrypted stream and who is on the other end.
asio::awaitable<Result<TlsResult>> Secure(std::shared_ptr<Stream> raw, Side side, const std::shared_ptr<TlsConfig>& tls,
                                          std::optional<PeerId> expected);

// The muxer layer, unless the TLS handshake already chose it.
asio::awaitable<Status> NegotiateMuxer(const TlsResult& secured, Side side);

}  // namespace vx::p2p

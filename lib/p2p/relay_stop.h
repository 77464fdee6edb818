// Circuit relay v2 stop ("/libp2p/circuit/relay/0.2.0/stop"): a relay asks
// this host to accept a connection from another peer through it.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "lib/p2p/log.h"
#include "lib/p2p/peer_id.h"
#include "lib/p2p/stream.h"

namespace vx::p2p {

// Reads the relay's request on s and answers it. Returns the initiating peer
// when the circuit is accepted (s then carries the relayed connection); else
// the stream has been ended and nothing is returned.
asio::awaitable<std::optional<PeerId>> AnswerRelayStop(Stream& s, const PeerId& relay,
                                                       const std::function<bool(const PeerId&)>& admits,
                                                       const LogSink& log);

}  // namespace vx::p2p

// Identify ("/ipfs/id/1.0.0") and identify push ("/ipfs/id/push/1.0.0"):
// telling a peer who this host is, where it listens, how it sees the peer
// and which protocols it speaks.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/p2p/crypto.h"
#include "lib/p2p/log.h"
#include "lib/p2p/multiaddr.h"
#include "lib/p2p/stream.h"
#include "lib/p2p/yamux.h"

namespace vx::p2p {

// The length-prefixed identify message; observed is the peer's address as
// this host sees it (empty when unknown).
Bytes IdentifyMessage(const PrivateKey& key, const std::vector<Multiaddr>& listen_addrs, const Multiaddr& observed,
                      std::vector<std::string> protocols);

// Answers an identify request on s with msg.
asio::awaitable<void> ServeIdentify(std::shared_ptr<Stream> s, Bytes msg);
// Reads a peer's pushed update (checked, not kept).
asio::awaitable<void> ServeIdentifyPush(std::shared_ptr<Stream> s, const PeerId& from, const LogSink& log);
// Pushes this host's current message (made once the stream is negotiated) to the peer of session.
asio::awaitable<void> PushIdentify(std::shared_ptr<yamux::Session> session, std::function<Bytes()> message);

}  // namespace vx::p2p

// Ping ("/ipfs/ping/1.0.0"): echoes each 32-byte payload until the peer stops.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "lib/p2p/stream.h"

namespace vx::p2p {

asio::awaitable<void> ServePing(std::shared_ptr<Stream> s);

}  // namespace vx::p2p

// A byte connection as the HTTP code sees both of its sides: a libp2p stream
// from the relay, or a TCP/TLS connection to the API server.
#pragma once

#include <memory>

#include "lib/io/byte_stream.h"

namespace vx::kube {

namespace asio = boost::asio;

using Conn = io::ByteStream;

// An accepted stream as the proxy holds it: closed once, at the latest when
// the proxy lets go of it (Close resets it: nothing more will be read).
std::shared_ptr<Conn> StreamConn(std::shared_ptr<io::ByteStream> stream);

}  // namespace vx::kube

// A byte connection as the HTTP code sees both of its sides: a libp2p stream
// from the relay, or a TCP/TLS connection to the API server.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <memory>

#include "lib/base/error.h"

namespace vx::p2p {
class Stream;
}

namespace vx::kube {

namespace asio = boost::asio;

class Conn {
 public:
  virtual ~Conn() = default;
  // Up to buf.size() bytes; 0 at the end of the stream.
  virtual asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) = 0;
  // Every byte of buf.
  virtual asio::awaitable<Status> Write(asio::const_buffer buf) = 0;
  // Ends both directions; pending reads and writes fail. Idempotent.
  virtual void Close() = 0;
  // Ends both directions at once, telling the peer the exchange was cut.
  virtual void Abort() { Close(); }
  // For an idle connection: false when the peer has closed it or sent
  // something unasked (it cannot carry another request).
  virtual bool LooksAlive() { return true; }
};

// A libp2p stream seen as a Conn (Close resets it: nothing more will be read).
std::shared_ptr<Conn> StreamConn(std::shared_ptr<p2p::Stream> stream);

}  // namespace vx::kube

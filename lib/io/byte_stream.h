// The byte-stream contract every connection of the program meets: TCP and
// TLS sockets, yamux streams of a libp2p connection, connections to the
// Kubernetes API server and to Postgres. Code that only moves bytes (the
// copy loop, the HTTP proxy) sees nothing else.
//
// A stream belongs to one Asio executor; its operations run there.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <memory>

#include "lib/base/error.h"

namespace vx::io {

namespace asio = boost::asio;

inline const Sentinel ErrStreamReset{"stream reset"};
inline const Sentinel ErrConnectionClosed{"connection closed"};
inline const Sentinel ErrListenerClosed{"listener closed"};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to buf.size() bytes. 0 means end of stream: the remote side
  // closed its write half.
  virtual asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) = 0;
  // Writes every byte, waiting while the other side cannot take more
  // (back-pressure).
  virtual asio::awaitable<Status> Write(asio::const_buffer buf) = 0;
  // Takes as much of buf as it can without waiting and returns how much; the
  // caller writes the rest later, in order. Lets a writer skip a trip through
  // the event loop when the bytes can go at once.
  virtual size_t TryWrite(asio::const_buffer) { return 0; }
  // Half-close: no more writes; reads go on until the remote closes.
  virtual asio::awaitable<Status> CloseWrite() = 0;
  // Graceful close of both directions; pending reads and writes fail.
  virtual void Close() = 0;
  // Ends both directions at once, telling the peer the exchange was cut.
  virtual void Reset() { Close(); }
  // For an idle pooled stream: false when the peer has closed it or sent
  // something unasked (it cannot carry another exchange).
  virtual bool LooksAlive() { return true; }
};

// Streams that arrive from somewhere, in arrival order.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  // The next incoming stream; ErrListenerClosed (or the source's own
  // error) once the listener is closed.
  virtual asio::awaitable<Result<std::shared_ptr<ByteStream>>> Accept() = 0;
  virtual void Close() = 0;
};

}  // namespace vx::io

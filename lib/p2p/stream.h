// A libp2p stream: a byte stream that knows its protocol and remote peer (a
// yamux stream of a connection, the TLS and TCP layers below it, or in tests
// one end of an in-memory pipe).
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/io/byte_stream.h"
#include "lib/p2p/peer_id.h"

namespace vx::p2p {

namespace asio = boost::asio;

inline const Sentinel& ErrStreamReset = io::ErrStreamReset;
// The peer reset a stream we opened before accepting it (too many streams).
inline const Sentinel ErrStreamRefused{"stream refused by peer"};
inline const Sentinel& ErrConnectionClosed = io::ErrConnectionClosed;
inline const Sentinel& ErrListenerClosed = io::ErrListenerClosed;

// ReadSome fails with ErrStreamReset / ErrConnectionClosed; Write waits for
// flow-control credit.
class Stream : public io::ByteStream {
 public:
  virtual std::string Protocol() const = 0;
  virtual PeerId RemotePeer() const = 0;
};

// Streams that arrive for one protocol ID, in arrival order.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  // The next incoming stream; ErrListenerClosed once closed (or the host is).
  virtual asio::awaitable<Result<std::shared_ptr<Stream>>> Accept() = 0;
  virtual void Close() = 0;
};

// The listener's streams as plain byte streams, for code that only moves bytes.
std::shared_ptr<io::StreamListener> AsByteStreams(std::shared_ptr<StreamListener> listener);

}  // namespace vx::p2p

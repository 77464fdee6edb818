// A TCP socket as a byte stream: the raw connection under libp2p's TLS and
// under plain-HTTP API server connections. Writes go out at once when the
// socket takes them, without a trip through the event loop.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "lib/io/byte_stream.h"

namespace vx::io {

class TcpStream : public ByteStream {
 public:
  // How a failed read or write reads to the caller (each protocol names its
  // own failures); default "tcp read failed (<reason>)".
  using Describe = std::function<Error(bool reading, const boost::system::error_code& ec)>;

  explicit TcpStream(asio::ip::tcp::socket sock, Describe describe = {});
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<Status> Write(asio::const_buffer buf) override;
  size_t TryWrite(asio::const_buffer buf) override;
  asio::awaitable<Status> CloseWrite() override;
  void Close() override;
  // Closes with a reset (linger 0): the peer learns the exchange was cut.
  void Reset() override;
  bool LooksAlive() override;
  asio::ip::tcp::socket& Socket() { return sock_; }

 private:
  Error Failed(bool reading, const boost::system::error_code& ec) const;
  asio::ip::tcp::socket sock_;
  Describe describe_;
  bool writing_ = false;  // an asynchronous write is under way
};

// An idle socket is usable while nothing can be read from it (no end, no
// bytes the other side sent unasked).
bool IdleSocketAlive(asio::ip::tcp::socket& s);

}  // namespace vx::io

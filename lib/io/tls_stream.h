// A TLS client connection over TCP (Asio's OpenSSL stream) as a byte stream:
// connections to the Kubernetes API server and to the relay's Postgres
// front. The caller connects the socket and runs the handshake on Stream().
#pragma once

#include <utility>  // before Asio

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <functional>
#include <memory>
#include <string>

#include "lib/io/byte_stream.h"

namespace vx::io {

class TlsStream : public ByteStream {
 public:
  // How a failed read or write reads to the caller; default
  // "tls read failed (<reason>)". An end without close_notify is an end of
  // stream, not a failure.
  using Describe = std::function<Error(bool reading, const boost::system::error_code& ec)>;

  // `what` names the connection in the half-close refusal.
  TlsStream(asio::ip::tcp::socket sock, std::shared_ptr<asio::ssl::context> ctx, Describe describe = {},
            std::string what = "a TLS connection");
  asio::ssl::stream<asio::ip::tcp::socket>& Stream() { return s_; }
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<Status> Write(asio::const_buffer buf) override;
  // Asio's TLS shutdown waits for the peer's close_notify, so it cannot end
  // one direction alone; callers end these connections with Close.
  asio::awaitable<Status> CloseWrite() override;
  void Close() override;
  // TLS 1.3 servers may send session tickets after the handshake; those are
  // read by the first response. An idle connection with bytes waiting is
  // dropped rather than guessed about.
  bool LooksAlive() override;

 private:
  Error Failed(bool reading, const boost::system::error_code& ec) const;
  std::shared_ptr<asio::ssl::context> ctx_;  // outlives the stream
  asio::ssl::stream<asio::ip::tcp::socket> s_;
  Describe describe_;
  std::string what_;
};

}  // namespace vx::io

// A TCP socket as a p2p::Stream: the raw connection below TLS.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/ip/tcp.hpp>

#include "lib/io/tcp_stream.h"
#include "lib/p2p/multiaddr.h"
#include "lib/p2p/stream.h"

namespace vx::p2p {

class TcpConn : public Stream {
 public:
  explicit TcpConn(asio::ip::tcp::socket sock);
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override { return tcp_.ReadSome(buf); }
  asio::awaitable<Status> Write(asio::const_buffer buf) override { return tcp_.Write(buf); }
  size_t TryWrite(asio::const_buffer buf) override { return tcp_.TryWrite(buf); }
  asio::awaitable<Status> CloseWrite() override { return tcp_.CloseWrite(); }
  void Close() override { tcp_.Close(); }
  void Reset() override { tcp_.Reset(); }
  std::string Protocol() const override { return "/tcp"; }
  PeerId RemotePeer() const override { return {}; }
  // The remote endpoint as /ip4|ip6/.../tcp/...; empty when unknown.
  Multiaddr RemoteAddr() const { return remote_; }
  Multiaddr LocalAddr() const { return local_; }

 private:
  io::TcpStream tcp_;
  Multiaddr remote_, local_;
};

Multiaddr EndpointToMultiaddr(const asio::ip::tcp::endpoint& ep);

}  // namespace vx::p2p

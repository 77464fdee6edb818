#include "lib/p2p/tcp_conn.h"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vx::p2p {

Multiaddr EndpointToMultiaddr(const asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  auto m = Multiaddr::Parse(std::string(addr.is_v4() ? "/ip4/" : "/ip6/") + addr.to_string() + "/tcp/" +
                            std::to_string(ep.port()));
  return m ? *m : Multiaddr{};
}

TcpConn::TcpConn(asio::ip::tcp::socket sock) : sock_(std::move(sock)) {
  boost::system::error_code ec;
  sock_.set_option(asio::ip::tcp::no_delay(true), ec);
  sock_.non_blocking(true, ec);  // Write tries to send at once
  auto r = sock_.remote_endpoint(ec);
  if (!ec) remote_ = EndpointToMultiaddr(r);
  auto l = sock_.local_endpoint(ec);
  if (!ec) local_ = EndpointToMultiaddr(l);
}

asio::awaitable<Result<size_t>> TcpConn::ReadSome(asio::mutable_buffer buf) {
  boost::system::error_code ec;
  size_t n = co_await sock_.async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return size_t{0};
  if (ec) co_return Fail(Error(ErrConnectionClosed).Wrap("tcp read failed (" + ec.message() + ")"));
  co_return n;
}

size_t TcpConn::TryWrite(asio::const_buffer buf) {
  if (writing_ || buf.size() == 0) return 0;
  boost::system::error_code ec;
  size_t sent = sock_.write_some(buf, ec);  // the socket is non-blocking
  return ec ? 0 : sent;
}

asio::awaitable<Status> TcpConn::Write(asio::const_buffer buf) {
  boost::system::error_code ec;
  // Most writes fit the socket buffer: sent at once, without a trip through
  // the event loop. The rest waits for the socket as usual.
  size_t sent = TryWrite(buf);
  if (sent == buf.size()) co_return Ok();
  writing_ = true;
  co_await asio::async_write(sock_, buf + sent, asio::redirect_error(asio::use_awaitable, ec));
  writing_ = false;
  if (ec) co_return Fail(Error(ErrConnectionClosed).Wrap("tcp write failed (" + ec.message() + ")"));
  co_return Ok();
}

asio::awaitable<Status> TcpConn::CloseWrite() {
  boost::system::error_code ec;
  sock_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return Ok();
}

void TcpConn::Close() {
  boost::system::error_code ec;
  sock_.close(ec);
}

void TcpConn::Reset() {
  boost::system::error_code ec;
  sock_.set_option(asio::socket_base::linger(true, 0), ec);
  sock_.close(ec);
}

}  // namespace vx::p2p

#include "lib/io/tcp_stream.h"

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

namespace vx::io {

TcpStream::TcpStream(asio::ip::tcp::socket sock, Describe describe)
    : sock_(std::move(sock)), describe_(std::move(describe)) {
  boost::system::error_code ec;
  sock_.set_option(asio::ip::tcp::no_delay(true), ec);
  sock_.non_blocking(true, ec);  // Write tries to send at once
}

Error TcpStream::Failed(bool reading, const boost::system::error_code& ec) const {
  if (describe_) return describe_(reading, ec);
  return Error(std::string(reading ? "tcp read failed (" : "tcp write failed (") + ec.message() + ")");
}

asio::awaitable<Result<size_t>> TcpStream::ReadSome(asio::mutable_buffer buf) {
  boost::system::error_code ec;
  size_t n = co_await sock_.async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return size_t{0};
  if (ec) co_return Fail(Failed(true, ec));
  co_return n;
}

size_t TcpStream::TryWrite(asio::const_buffer buf) {
  if (writing_ || buf.size() == 0) return 0;
  boost::system::error_code ec;
  size_t sent = sock_.write_some(buf, ec);  // the socket is non-blocking
  return ec ? 0 : sent;
}

asio::awaitable<Status> TcpStream::Write(asio::const_buffer buf) {
  // Most writes fit the socket buffer: sent at once, without a trip through
  // the event loop. The rest waits for the socket as usual.
  size_t sent = TryWrite(buf);
  if (sent == buf.size()) co_return Ok();
  boost::system::error_code ec;
  writing_ = true;
  co_await asio::async_write(sock_, buf + sent, asio::redirect_error(asio::use_awaitable, ec));
  writing_ = false;
  if (ec) co_return Fail(Failed(false, ec));
  co_return Ok();
}

asio::awaitable<Status> TcpStream::CloseWrite() {
  boost::system::error_code ec;
  sock_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  co_return Ok();
}

void TcpStream::Close() {
  boost::system::error_code ec;
  sock_.close(ec);
}

void TcpStream::Reset() {
  boost::system::error_code ec;
  sock_.set_option(asio::socket_base::linger(true, 0), ec);
  sock_.close(ec);
}

bool TcpStream::LooksAlive() { return IdleSocketAlive(sock_); }

bool IdleSocketAlive(asio::ip::tcp::socket& s) {
  if (!s.is_open()) return false;
  char c;
  ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace vx::io

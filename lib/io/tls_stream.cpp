#include "lib/io/tls_stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "lib/io/tcp_stream.h"

namespace vx::io {

using boost::system::error_code;

TlsStream::TlsStream(asio::ip::tcp::socket sock, std::shared_ptr<asio::ssl::context> ctx, Describe describe,
                     std::string what)
    : ctx_(std::move(ctx)), s_(std::move(sock), *ctx_), describe_(std::move(describe)), what_(std::move(what)) {}

Error TlsStream::Failed(bool reading, const error_code& ec) const {
  if (describe_) return describe_(reading, ec);
  return Error(std::string(reading ? "tls read failed (" : "tls write failed (") + ec.message() + ")");
}

asio::awaitable<Result<size_t>> TlsStream::ReadSome(asio::mutable_buffer buf) {
  error_code ec;
  size_t n = co_await s_.async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return size_t{0};
  if (ec) co_return Fail(Failed(true, ec));
  co_return n;
}

asio::awaitable<Status> TlsStream::Write(asio::const_buffer buf) {
  error_code ec;
  co_await asio::async_write(s_, buf, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Fail(Failed(false, ec));
  co_return Ok();
}

asio::awaitable<Status> TlsStream::CloseWrite() { co_return Fail("tls: half-close of " + what_); }

void TlsStream::Close() {
  error_code ec;
  s_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  s_.lowest_layer().close(ec);
}

bool TlsStream::LooksAlive() { return IdleSocketAlive(s_.next_layer()); }

}  // namespace vx::io

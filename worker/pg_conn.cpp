#include "worker/pg_conn.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "worker/pg_connect.h"

namespace vx::worker {
namespace {

std::string SslErrorText(int code) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
  }
  if (code == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
  return "TLS error " + std::to_string(code);
}

}  // namespace

PgConn::~PgConn() {
  Shutdown();
  Finish();
}

void PgConn::AdoptSocket() {
  int fd = PQsocket(conn_);
  if (fd == fd_) return;
  if (sd_.is_open()) {
    boost::system::error_code ec;
    sd_.cancel(ec);
    sd_.release();
  }
  fd_ = fd;
  if (fd_ >= 0) sd_.assign(fd_);
}

asio::awaitable<Status> PgConn::WaitSocket(bool for_write) {
  if (closed_) co_return Fail(ErrPgConnClosed);
  boost::system::error_code ec;
  co_await sd_.async_wait(
      for_write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
      asio::redirect_error(asio::use_awaitable, ec));
  if (closed_) co_return Fail(ErrPgConnClosed);
  if (ec) co_return Fail(ec.message());
  co_return Ok();
}

asio::awaitable<Result<std::shared_ptr<PgConn>>> PgConn::Connect(BlockingPool& pool, std::string conninfo,
                                                                 std::shared_ptr<PgConn>* started) {
  std::shared_ptr<PgConn> c(new PgConn(co_await asio::this_coro::executor));
  if (started) *started = c;
  // libpq resolves host names synchronously: the attempt runs on the pool so
  // that other streams on this executor go on meanwhile.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  c->cancel_ = cancel;
  auto attempt = [&pool, cancel, conninfo = std::move(conninfo)] {
    return BlockingPgConnect(conninfo, [&] { return cancel->load() || pool.Stopping(); });
  };
  auto result = co_await pool.Run(std::move(attempt));
  c->cancel_.reset();
  if (!result) co_return Fail(result.error());
  c->conn_ = *result;
  if (c->closed_) co_return Fail(ErrPgConnClosed);
  c->AdoptSocket();
  c->ssl_ = static_cast<SSL*>(PQsslStruct(c->conn_, "OpenSSL"));
  // libpq keeps its socket non-blocking; make sure of it for our own reads.
  ::fcntl(c->fd_, F_SETFL, ::fcntl(c->fd_, F_GETFL) | O_NONBLOCK);
  co_return c;
}

asio::awaitable<Result<size_t>> PgConn::ReadSome(asio::mutable_buffer buf) {
  for (;;) {
    if (closed_) co_return Fail(ErrPgConnClosed);
    bool want_write = false;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
      if (n > 0) co_return static_cast<size_t>(n);
      int code = SSL_get_error(ssl_, n);
      if (code == SSL_ERROR_ZERO_RETURN) co_return size_t{0};
      if (code == SSL_ERROR_WANT_WRITE) want_write = true;
      else if (code != SSL_ERROR_WANT_READ) {
        unsigned long e = ERR_peek_error();
        // The server closing its socket without a TLS close alert still ends its output.
        if ((code == SSL_ERROR_SYSCALL && e == 0 && errno == 0) ||
            (code == SSL_ERROR_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
          co_return size_t{0};
        co_return Fail(SslErrorText(code));
      }
    } else {
      // A read through Asio rather than recv + async_wait: a readiness wait
      // re-arms the descriptor in epoll (one more system call per message),
      // a read that finds nothing just queues.
      boost::system::error_code ec;
      size_t n = co_await sd_.async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (closed_) co_return Fail(ErrPgConnClosed);
      if (ec == asio::error::eof) co_return size_t{0};
      if (ec == asio::error::interrupted) continue;
      if (ec) co_return Fail("read: " + ec.message());
      co_return n;
    }
    if (auto w = co_await WaitSocket(want_write); !w) co_return Fail(w.error());
  }
}

asio::awaitable<Status> PgConn::Write(asio::const_buffer buf) {
  auto* p = static_cast<const char*>(buf.data());
  size_t left = buf.size();
  while (left > 0) {
    if (closed_) co_return Fail(ErrPgConnClosed);
    bool want_read = false;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      int n = SSL_write(ssl_, p, static_cast<int>(left));
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      int code = SSL_get_error(ssl_, n);
      if (code == SSL_ERROR_WANT_READ) want_read = true;
      else if (code != SSL_ERROR_WANT_WRITE) co_return Fail(SslErrorText(code));
    } else {
      ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        co_return Fail(std::string("write: ") + std::strerror(errno));
    }
    if (auto w = co_await WaitSocket(!want_read); !w) co_return Fail(w.error());
  }
  co_return Ok();
}

void PgConn::Shutdown() {
  if (closed_) return;
  closed_ = true;
  if (cancel_) *cancel_ = true;
  if (sd_.is_open()) {
    boost::system::error_code ec;
    sd_.cancel(ec);
  }
}

void PgConn::Finish() {
  if (sd_.is_open()) {
    boost::system::error_code ec;
    sd_.cancel(ec);
    sd_.release();  // libpq owns and closes the socket
  }
  fd_ = -1;
  if (conn_) {
    // Best effort: Terminate is sent if the socket takes it at once.
    PQsetnonblocking(conn_, 1);
    PQfinish(conn_);
    conn_ = nullptr;
    ssl_ = nullptr;
  }
}

}  // namespace vx::worker

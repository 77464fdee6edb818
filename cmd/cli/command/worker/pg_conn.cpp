#include "cmd/cli/command/worker/pg_conn.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

namespace vx::worker {
namespace {

std::string TrimMessage(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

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

// connect_timeout of the connection string in seconds (0: none).
int ConnectTimeout(PGconn* conn) {
  int secs = 0;
  PQconninfoOption* opts = PQconninfo(conn);
  if (!opts) return 0;
  for (auto* o = opts; o->keyword; ++o)
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val) secs = std::atoi(o->val);
  PQconninfoFree(opts);
  // libpq treats values below 2 seconds as 2.
  return secs <= 0 ? 0 : std::max(secs, 2);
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
  co_await sd_.async_wait(for_write ? asio::posix::stream_descriptor::wait_write
                                    : asio::posix::stream_descriptor::wait_read,
                          asio::redirect_error(asio::use_awaitable, ec));
  if (closed_) co_return Fail(ErrPgConnClosed);
  if (ec) co_return Fail(ec.message());
  co_return Ok();
}

asio::awaitable<Result<std::shared_ptr<PgConn>>> PgConn::Connect(asio::any_io_executor ex, std::string conninfo,
                                                                  std::shared_ptr<PgConn>* started) {
  std::shared_ptr<PgConn> c(new PgConn(ex));
  if (started) *started = c;
  c->conn_ = PQconnectStart(conninfo.c_str());
  if (!c->conn_) co_return Fail("connecting to database: out of memory");
  if (PQstatus(c->conn_) == CONNECTION_BAD) co_return Fail(TrimMessage(PQerrorMessage(c->conn_)));

  std::shared_ptr<asio::steady_timer> deadline;
  auto timed_out = std::make_shared<bool>(false);
  if (int secs = ConnectTimeout(c->conn_); secs > 0) {
    deadline = std::make_shared<asio::steady_timer>(ex, std::chrono::seconds(secs));
    deadline->async_wait([w = std::weak_ptr<PgConn>(c), timed_out](boost::system::error_code ec) {
      if (ec) return;
      if (auto p = w.lock()) {
        *timed_out = true;
        p->Shutdown();
      }
    });
  }
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) {
      if (deadline) deadline->cancel();
      co_return Fail(TrimMessage(PQerrorMessage(c->conn_)));
    }
    c->AdoptSocket();
    if (c->fd_ < 0) {
      if (deadline) deadline->cancel();
      co_return Fail("connecting to database: no socket");
    }
    if (auto w = co_await c->WaitSocket(st == PGRES_POLLING_WRITING); !w) {
      if (deadline) deadline->cancel();
      if (*timed_out) co_return Fail("timeout expired");
      co_return Fail(w.error());
    }
    st = PQconnectPoll(c->conn_);
  }
  if (deadline) deadline->cancel();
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
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n >= 0) co_return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return Fail(std::string("read: ") + std::strerror(errno));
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

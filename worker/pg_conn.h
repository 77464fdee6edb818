// An authenticated database connection whose post-startup bytes are read
// and written directly: on the socket, or on libpq's TLS session when TLS
// was negotiated. Used on the host's executor thread only.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <string>

#include <atomic>

#include "lib/base/async.h"
#include "lib/base/blocking_pool.h"
#include "lib/base/error.h"
#include "lib/io/byte_stream.h"

typedef struct pg_conn PGconn;
typedef struct ssl_st SSL;

namespace vx::worker {

namespace asio = boost::asio;

inline const Sentinel ErrPgConnClosed{"use of closed database connection"};

class PgConn : public io::ByteStream {
 public:
  ~PgConn() override;
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Connects on one of the pool's threads and waits until the database is
  // ready for a query. Calling Shutdown() on the object given through
  // `started`, or stopping the pool, cancels the attempt.
  static asio::awaitable<Result<std::shared_ptr<PgConn>>> Connect(BlockingPool& pool, std::string conninfo,
                                                                  std::shared_ptr<PgConn>* started);

  // Up to buf.size() bytes; 0 at the end of the database's output.
  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override;
  // Every byte, waiting while the socket is full.
  asio::awaitable<Status> Write(asio::const_buffer buf) override;
  // The protocol has its own end (Terminate, sent by Finish): the write half
  // alone is never closed.
  asio::awaitable<Status> CloseWrite() override { co_return Fail("postgres: half-close of a database connection"); }
  // Shutdown: the socket itself stays libpq's until Finish.
  void Close() override { Shutdown(); }

  // Ends pending and later reads and writes with ErrPgConnClosed.
  void Shutdown();
  // Sends Terminate where possible and closes the socket (after Shutdown).
  void Finish();
  bool Tls() const { return ssl_ != nullptr; }

 private:
  explicit PgConn(asio::any_io_executor ex) : ex_(ex), sd_(ex) {}
  asio::awaitable<Status> WaitSocket(bool for_write);
  void AdoptSocket();

  asio::any_io_executor ex_;
  // Set while a connection attempt runs on the pool; Shutdown() sets it.
  std::shared_ptr<std::atomic<bool>> cancel_;
  asio::posix::stream_descriptor sd_;
  PGconn* conn_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace vx::worker

#include "worker/pg_relay.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <optional>
#include <string>

#include "lib/base/async.h"
#include "lib/base/steady_clock.h"
#include "lib/base/text.h"
#include "lib/io/pump.h"
#include "worker/idle_trim.h"
#include "worker/ksuid.h"
#include "worker/pg_conn.h"
#include "worker/stream_bridge.h"
#include "pesk/pesklog/log.h"

namespace vx::worker {
namespace {

// Per direction; a slow reader on one side slows reads on the other. Bulk
// data moves through the large buffer (fewer reads and writes per MB); a
// session that idles or trades short messages holds only the small one.
constexpr size_t kCopyBuffer = 128 * 1024;
constexpr size_t kIdleBuffer = 2 * 1024;
// What the client sends while the database connection is being made.
constexpr size_t kEarlyBuffer = 4 * 1024;

// The stream context: cancelling it wakes the closer, and also ends a
// database connection attempt that is still running.
struct StreamContext;
io::PumpOptions Copying(const std::shared_ptr<StreamContext>& sc, metrics::Direction d);

struct StreamContext {
  StreamContext(asio::any_io_executor ex, metrics::StreamTally t) : done(ex), tally(std::move(t)) {}
  void Cancel() {
    done.Fire();
    if (db) db->Shutdown();
  }
  AsyncSignal done;
  std::shared_ptr<PgConn> db;
  metrics::StreamTally tally;
};

io::PumpOptions Copying(const std::shared_ptr<StreamContext>& sc, metrics::Direction d) {
  io::PumpOptions o;
  o.buffer_size = kCopyBuffer;
  o.idle_size = kIdleBuffer;
  o.copied = [sc = sc.get(), d](size_t n) { sc->tally.Relayed(d, n); };
  return o;
}

asio::awaitable<Status> CopyDbToStream(std::shared_ptr<StreamContext> sc, std::shared_ptr<PgConn> db,
                                       std::shared_ptr<p2p::Stream> stream) {
  auto n = co_await io::Pump(*db, *stream, Copying(sc, metrics::Direction::ToRelay));
  sc->Cancel();
  if (!n) co_return Fail("error receiving message from postgres: " + n.error().Text());
  co_return Ok();
}

// The stream is read while the database connection is still being made: a
// client that leaves meanwhile ends the attempt at once instead of holding a
// connect (a thread and a descriptor) until it times out. What the client
// sends early is kept, up to kEarlyInputCap, and goes to the database first.
constexpr size_t kEarlyInputCap = 256 * 1024;

struct EarlyInput {
  explicit EarlyInput(asio::any_io_executor ex) : stopped(ex) {}
  std::string pending;
  std::optional<Error> error;
  bool ended = false;      // the client closed its side
  bool connected = false;  // the relay has taken over reading
  AsyncSignal stopped;
};

std::shared_ptr<EarlyInput> ReadEarlyInput(asio::any_io_executor ex, std::shared_ptr<StreamContext> sc,
                                           std::shared_ptr<p2p::Stream> stream) {
  auto early = std::make_shared<EarlyInput>(ex);
  asio::co_spawn(
      ex,
      [early, sc, stream]() -> asio::awaitable<void> {
        std::array<char, kEarlyBuffer> buf;
        for (;;) {
          auto n = co_await stream->ReadSome(asio::buffer(buf));
          if (!n) early->error = n.error();
          else if (*n == 0) early->ended = true;
          else early->pending.append(buf.data(), *n);
          if (!n || *n == 0 || early->connected || early->pending.size() >= kEarlyInputCap) break;
        }
        early->stopped.Fire();
        if ((early->error || early->ended) && !early->connected) sc->Cancel();
      },
      asio::detached);
  return early;
}

asio::awaitable<Status> CopyStreamToDb(std::shared_ptr<StreamContext> sc, std::shared_ptr<PgConn> db,
                                       std::shared_ptr<p2p::Stream> stream, std::shared_ptr<EarlyInput> early) {
  Status result = Ok();
  // What came early, then whatever the read still in flight brings.
  for (;;) {
    if (!early->pending.empty()) {
      std::string chunk;
      chunk.swap(early->pending);
      if (auto w = co_await db->Write(asio::buffer(chunk)); !w) {
        result = Fail("error receiving message from proxy: " + w.error().Text());
        break;
      }
      sc->tally.Relayed(metrics::Direction::ToTarget, chunk.size());
      continue;
    }
    if (early->stopped.Fired()) break;
    co_await early->stopped.Wait();
  }
  if (result && early->error) result = Fail("error receiving message from proxy: " + early->error->Text());
  if (result && !early->ended) {
    auto n = co_await io::Pump(*stream, *db, Copying(sc, metrics::Direction::ToTarget));
    if (!n) result = Fail("error receiving message from proxy: " + n.error().Text());
  }
  sc->Cancel();
  co_return result;
}

}  // namespace

std::string PgFatalError(std::string_view sqlstate, std::string_view message) {
  std::string body;
  auto field = [&](char type, std::string_view value) {
    body += type;
    // A NUL would end the field early: the message is cut there.
    body.append(value.substr(0, value.find('\0')));
    body += '\0';
  };
  field('S', "FATAL");
  field('V', "FATAL");
  field('C', sqlstate);
  field('M', message);
  body += '\0';
  const uint32_t len = static_cast<uint32_t>(body.size() + 4);
  std::string msg(1, 'E');
  for (int shift = 24; shift >= 0; shift -= 8) msg += static_cast<char>((len >> shift) & 0xff);
  return msg + body;
}

namespace {

asio::awaitable<Status> CloseWhenDone(std::shared_ptr<StreamContext> sc, std::shared_ptr<PgConn> db,
                                      std::shared_ptr<p2p::Stream> stream) {
  co_await sc->done.Wait();
  stream->Close();
  db->Shutdown();
  co_return Ok();
}

}  // namespace

asio::awaitable<void> RelayPostgresStream(std::shared_ptr<p2p::Stream> stream, std::string conninfo,
                                          BlockingPool& connects, metrics::WorkerMetrics* metrics, std::string alias) {
  auto ex = co_await asio::this_coro::executor;
  auto sc = std::make_shared<StreamContext>(ex, metrics::StreamTally(metrics, metrics::Protocol::Postgres));
  auto id = NewKsuid();
  std::string req_id = id ? *id : std::string(27, '0');
  pesk::Infow("new postgres connection started", "reqId", req_id);

  auto early = ReadEarlyInput(ex, sc, stream);
  auto db = co_await PgConn::Connect(connects, std::move(conninfo), &sc->db);
  if (!db) {
    pesk::Errorw("failed to connect to postgres server", "error", db.error(), "reqId", req_id);
    if (metrics) metrics->PostgresConnectFailed(alias);
    sc->Cancel();
    // Nothing of the database has reached the client yet, so it can still be
    // told why, rather than see its connection lost.
    if (!early->error && !early->ended) {
      std::string why =
          PgFatalError("08006", "failed to connect to postgres server: " + std::string(TrimRight(db.error().Text())));
      (void)co_await stream->Write(asio::buffer(why));
    }
    stream->Close();
    if (sc->db) sc->db->Finish();
    co_return;
  }
  early->connected = true;
  AsyncTaskGroup group(ex);
  group.Spawn(CopyDbToStream(sc, *db, stream));
  group.Spawn(CopyStreamToDb(sc, *db, stream, early));
  group.Spawn(CloseWhenDone(sc, *db, stream));
  auto st = co_await group.Wait();
  if (!st) pesk::Errorw("error while serving postgres requests", "error", st.error(), "reqId", req_id);
  pesk::Infow("postgres connection closed", "reqId", req_id);
  sc->Cancel();
  (*db)->Finish();
  stream->Close();
}

namespace {
// Runs on the listener's executor; the session itself runs on `away` when
// given one, reaching its stream through a bridge.
asio::awaitable<void> RelayCounted(std::shared_ptr<IdleTrim> trim, std::shared_ptr<p2p::Stream> stream,
                                   std::string conninfo, BlockingPool& connects, metrics::WorkerMetrics* metrics,
                                   std::string alias, std::optional<asio::any_io_executor> away) {
  IdleTrim::Session session(std::move(trim));
  if (!away) {
    co_await RelayPostgresStream(std::move(stream), std::move(conninfo), connects, metrics, std::move(alias));
    co_return;
  }
  auto home = co_await asio::this_coro::executor;
  auto bridged = std::make_shared<BridgedStream>(home, *away, std::move(stream));
  bridged->Start();
  co_await asio::co_spawn(
      *away, RelayPostgresStream(std::move(bridged), std::move(conninfo), connects, metrics, std::move(alias)),
      asio::use_awaitable);
}
}  // namespace

asio::awaitable<Status> ServePostgres(std::shared_ptr<p2p::Host> host, std::vector<PostgresData> data,
                                      BlockingPool& connects, ListenerHooks hooks) {
  if (data.empty()) co_return Ok();
  auto ex = co_await asio::this_coro::executor;
  pesk::Info("starting postgres protocol listener");
  auto listener = host->Listen(kPostgresProtocol);
  if (!listener) co_return Fail(listener.error());
  *listener = hooks.Track(std::move(*listener));
  hooks.Serving();
  // Every stream goes to the first database, whichever aliases were registered.
  const std::string conninfo = data.front().ConnectionString;
  const std::string alias = data.front().Name;
  auto trim = std::make_shared<IdleTrim>(ex, kTrimAfterIdle);
  for (;;) {
    auto s = co_await (*listener)->Accept();
    if (!s) {
      if (s.error().Is(p2p::ErrListenerClosed) || s.error().Is(p2p::ErrConnectionClosed)) co_return Fail(s.error());
      pesk::Errorf("failed to accept connection from proxy: %s", s.error().Text());
      // Do not spin on a listener that keeps failing.
      SteadyTimer pause(ex, {});
      co_await pause.WaitFor(std::chrono::milliseconds(50));
      continue;
    }
    std::optional<asio::any_io_executor> away;
    if (hooks.session_executor) away = hooks.session_executor();
    asio::co_spawn(ex, RelayCounted(trim, std::move(*s), conninfo, connects, hooks.metrics, alias, std::move(away)),
                   asio::detached);
  }
}

}  // namespace vx::worker

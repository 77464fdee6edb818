// The Postgres stream relay against a real PostgreSQL: an in-memory stream
// pair stands in for the relay's libp2p stream, and the test speaks the
// frontend protocol (post-startup) on its end. The server comes from
// test_pg_relay.py, which passes connection strings in the environment.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <libpq-fe.h>
#include <cstring>
#include <map>

#include "worker/log_capture_test.h"
#include "worker/pg_relay.h"
#include "lib/p2p/memstream.h"

namespace vx::worker {
namespace {

namespace asio = boost::asio;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Reply {
  std::vector<std::string> values;  // first column of every DataRow
  size_t copy_bytes = 0;            // CopyData payload
  std::string error;                // ErrorResponse message
  bool ready = false;               // ReadyForQuery seen
};

std::string Message(char type, const std::string& body) {
  std::string m(1, type);
  uint32_t n = htonl(static_cast<uint32_t>(body.size() + 4));
  m.append(reinterpret_cast<const char*>(&n), 4);
  return m + body;
}

// A frontend on the client end of the stream.
class Client {
 public:
  explicit Client(std::shared_ptr<p2p::Stream> s) : s_(std::move(s)) {}

  asio::awaitable<Result<Reply>> Query(const std::string& sql) {
    auto q = Message('Q', sql + std::string(1, '\0'));
    if (auto w = co_await s_->Write(asio::buffer(q)); !w) co_return Fail(w.error());
    Reply r;
    while (!r.ready) {
      while (buf_.size() < 5) {
        if (auto st = co_await Fill(); !st) co_return Fail(st.error());
      }
      uint32_t n;
      std::memcpy(&n, buf_.data() + 1, 4);
      n = ntohl(n);
      while (buf_.size() < 1 + n) {
        if (auto st = co_await Fill(); !st) co_return Fail(st.error());
      }
      char type = buf_[0];
      std::string body = buf_.substr(5, n - 4);
      buf_.erase(0, 1 + n);
      if (type == 'D') {
        uint32_t len;
        std::memcpy(&len, body.data() + 2, 4);
        len = ntohl(len);
        r.values.push_back(len == 0xffffffff ? "NULL" : body.substr(6, len));
      } else if (type == 'd') {
        r.copy_bytes += body.size();
      } else if (type == 'E') {
        for (size_t i = 0; i < body.size() && body[i];) {
          auto end = body.find('\0', i);
          if (body[i] == 'M') r.error = body.substr(i + 1, end - i - 1);
          i = end + 1;
        }
      } else if (type == 'Z') {
        r.ready = true;
      }
    }
    co_return r;
  }

  // Terminate, then wait until the relay ends the stream.
  asio::awaitable<void> Terminate() {
    auto x = Message('X', "");
    (void)co_await s_->Write(asio::buffer(x));
    (void)co_await s_->CloseWrite();
    co_await DrainToEnd();
  }
  asio::awaitable<void> DrainToEnd() {
    for (;;) {
      char b[4096];
      auto n = co_await s_->ReadSome(asio::buffer(b));
      if (!n || *n == 0) co_return;
    }
  }
  p2p::Stream& stream() { return *s_; }

 private:
  asio::awaitable<Status> Fill() {
    char b[16384];
    auto n = co_await s_->ReadSome(asio::buffer(b));
    if (!n) co_return Fail(n.error());
    if (*n == 0) co_return Fail("stream ended");
    buf_.append(b, *n);
    co_return Ok();
  }
  std::shared_ptr<p2p::Stream> s_;
  std::string buf_;
};

// Runs fn against a relayed stream to conninfo on a fresh executor.
template <class F>
void WithRelay(const std::string& conninfo, F fn) {
  asio::io_context ioc;
  BlockingPool connects(4);
  auto [client_end, worker_end] = p2p::MakeStreamPair(ioc.get_executor());
  asio::co_spawn(ioc, RelayPostgresStream(worker_end, conninfo, connects), asio::detached);
  asio::co_spawn(ioc, fn(std::make_shared<Client>(client_end)), asio::detached);
  ioc.run();
}

std::map<std::string, std::string> ReqIds(const LogCapture& logs) {
  std::map<std::string, std::string> out;  // message -> reqId (last seen)
  for (const auto& l : logs.Lines())
    for (const auto& f : l.fields)
      if (f.key == "reqId") out[l.message] = pesk::FormatValue(f.value);
  return out;
}

class PgRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = Env("VX_TEST_PG_PLAIN");
    if (plain_.empty()) GTEST_SKIP() << "needs a PostgreSQL server: run through tests/worker/test_pg_relay.py";
  }
  std::string plain_;
};

TEST_F(PgRelay, QueriesWithAndWithoutTls) {
  struct Case {
    std::string env, want_ssl;
  } cases[] = {{"VX_TEST_PG_PLAIN", "false"}, {"VX_TEST_PG_REQUIRE", "true"}, {"VX_TEST_PG_VERIFY_FULL", "true"}};
  for (const auto& c : cases) {
    LogCapture logs;
    Reply got;
    std::string err;
    WithRelay(Env(c.env.c_str()), [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> {
      auto r = co_await cl->Query("select ssl::text from pg_stat_ssl where pid = pg_backend_pid()");
      if (!r) err = r.error().Text();
      else got = *r;
      auto r2 = co_await cl->Query("select 40 + 2");
      if (r2 && !r2->values.empty()) got.values.push_back(r2->values[0]);
      co_await cl->Terminate();
    });
    ASSERT_EQ(err, "") << c.env;
    EXPECT_EQ(got.values, (std::vector<std::string>{c.want_ssl, "42"})) << c.env;
    auto ids = ReqIds(logs);
    ASSERT_EQ(ids.count("new postgres connection started"), 1u);
    EXPECT_EQ(ids["new postgres connection started"].size(), 27u);
    EXPECT_EQ(ids["postgres connection closed"], ids["new postgres connection started"]) << c.env;
  }
}

TEST_F(PgRelay, LargeResultThroughTlsArrivesWhole) {
  Reply got;
  WithRelay(Env("VX_TEST_PG_REQUIRE"), [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> {
    auto r = co_await cl->Query("COPY (SELECT repeat('x', 999) FROM generate_series(1, 20000)) TO STDOUT");
    if (r) got = *r;
    co_await cl->Terminate();
  });
  EXPECT_EQ(got.copy_bytes, 20000u * 1000u);
}

// A client that does not read holds the database back: the server waits to
// write (ClientWrite) instead of the worker buffering its output.
TEST_F(PgRelay, SlowClientSlowsTheDatabase) {
  asio::io_context ioc;
  BlockingPool connects(4);
  auto [client_end, worker_end] = p2p::MakeStreamPair(ioc.get_executor());
  asio::co_spawn(ioc, RelayPostgresStream(worker_end, plain_, connects), asio::detached);
  std::string wait_event;
  asio::co_spawn(
      ioc,
      [&, client_end = client_end]() -> asio::awaitable<void> {
        auto q = Message(
            'Q', "COPY (SELECT repeat('z', 1000) FROM generate_series(1, 2000000)) TO STDOUT" + std::string(1, '\0'));
        (void)co_await client_end->Write(asio::buffer(q));
        // Give the server time to fill every buffer on the way.
        for (int i = 0; i < 40 && wait_event != "ClientWrite"; ++i) {
          asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
          co_await t.async_wait(asio::use_awaitable);
          PGconn* probe = PQconnectdb(plain_.c_str());
          PGresult* r = PQexec(probe,
                               "select coalesce(wait_event, '') from pg_stat_activity where query like 'COPY (SELECT "
                               "repeat%' and pid <> pg_backend_pid()");
          wait_event = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
          PQclear(r);
          PQfinish(probe);
        }
        client_end->Reset();
      },
      asio::detached);
  ioc.run();
  EXPECT_EQ(wait_event, "ClientWrite");
}

TEST_F(PgRelay, UnreachableDatabaseClosesTheStream) {
  LogCapture logs;
  bool ended = false;
  WithRelay("host=127.0.0.1 port=1 user=nobody", [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> {
    co_await cl->DrainToEnd();
    ended = true;
  });
  EXPECT_TRUE(ended);
  bool logged = false;
  for (const auto& l : logs.Lines())
    if (l.message == "failed to connect to postgres server") {
      logged = true;
      ASSERT_EQ(l.fields.size(), 2u);
      EXPECT_EQ(l.fields[0].key, "error");
      EXPECT_EQ(l.fields[1].key, "reqId");
    }
  EXPECT_TRUE(logged);
}

TEST_F(PgRelay, UnreachableDatabaseLeavesOtherStreamsAlone) {
  asio::io_context ioc;
  BlockingPool connects(4);
  auto [good_client, good_worker] = p2p::MakeStreamPair(ioc.get_executor());
  auto [bad_client, bad_worker] = p2p::MakeStreamPair(ioc.get_executor());
  asio::co_spawn(ioc, RelayPostgresStream(good_worker, plain_, connects), asio::detached);
  std::vector<std::string> values;
  bool bad_ended = false;
  auto good = std::make_shared<Client>(good_client);
  auto bad = std::make_shared<Client>(bad_client);
  LogCapture logs;
  asio::co_spawn(
      ioc,
      [&, good, bad, bad_worker = bad_worker]() -> asio::awaitable<void> {
        // The good session is open before the failing one starts, and goes on after it.
        if (auto r = co_await good->Query("select 'before'"); r)
          values.insert(values.end(), r->values.begin(), r->values.end());
        asio::co_spawn(co_await asio::this_coro::executor,
                       RelayPostgresStream(bad_worker, "host=127.0.0.1 port=1 user=nobody", connects), asio::detached);
        co_await bad->DrainToEnd();
        bad_ended = true;
        if (auto r = co_await good->Query("select 'after'"); r)
          values.insert(values.end(), r->values.begin(), r->values.end());
        co_await good->Terminate();
      },
      asio::detached);
  ioc.run();
  EXPECT_TRUE(bad_ended);
  EXPECT_EQ(values, (std::vector<std::string>{"before", "after"}));
}

TEST_F(PgRelay, WrongPasswordIsAConnectFailure) {
  LogCapture logs;
  WithRelay(plain_ + " password=wrong",
            [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> { co_await cl->DrainToEnd(); });
  bool logged = false;
  for (const auto& l : logs.Lines())
    if (l.message == "failed to connect to postgres server") {
      logged = true;
      EXPECT_NE(pesk::FormatValue(l.fields[0].value).find("password authentication failed"), std::string::npos);
      EXPECT_EQ(pesk::FormatValue(l.fields[0].value).find("wrong"), std::string::npos);
    }
  EXPECT_TRUE(logged);
}

TEST_F(PgRelay, ClientGoingAwayClosesBothSides) {
  LogCapture logs;
  WithRelay(plain_, [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> {
    (void)co_await cl->Query("select 1");
    // The user's side ends without a Terminate.
    (void)co_await cl->stream().CloseWrite();
    co_await cl->DrainToEnd();
  });
  auto ids = ReqIds(logs);
  EXPECT_EQ(ids["postgres connection closed"], ids["new postgres connection started"]);
  EXPECT_EQ(ids["error while serving postgres requests"], ids["new postgres connection started"]);
}

TEST_F(PgRelay, DatabaseEndingTheSessionClosesTheStream) {
  LogCapture logs;
  bool ended = false;
  WithRelay(plain_, [&](std::shared_ptr<Client> cl) -> asio::awaitable<void> {
    (void)co_await cl->Query("select pg_terminate_backend(pg_backend_pid())");
    // The client keeps its side open; the relay must end the stream.
    co_await cl->DrainToEnd();
    ended = true;
  });
  EXPECT_TRUE(ended);
  auto ids = ReqIds(logs);
  EXPECT_EQ(ids["postgres connection closed"], ids["new postgres connection started"]);
}

TEST_F(PgRelay, HundredConcurrentStreams) {
  asio::io_context ioc;
  BlockingPool connects(4);
  int ok = 0;
  std::vector<std::string> errors;
  for (int i = 0; i < 100; ++i) {
    auto [client_end, worker_end] = p2p::MakeStreamPair(ioc.get_executor());
    asio::co_spawn(ioc, RelayPostgresStream(worker_end, Env("VX_TEST_PG_REQUIRE"), connects), asio::detached);
    auto cl = std::make_shared<Client>(client_end);
    asio::co_spawn(
        ioc,
        [cl, i, &ok, &errors]() -> asio::awaitable<void> {
          auto r = co_await cl->Query("select pg_sleep(0.3), " + std::to_string(i));
          if (r && r->values.size() == 1) ++ok;
          else errors.push_back(r ? r->error : r.error().Text());
          co_await cl->Terminate();
        },
        asio::detached);
  }
  LogCapture quiet;
  ioc.run();
  EXPECT_EQ(ok, 100) << (errors.empty() ? "" : errors[0]);
}

}  // namespace
}  // namespace vx::worker

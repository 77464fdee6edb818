#include "worker/pg_connect.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace vx::worker {
namespace {

// connect_timeout of the connection string (or PGCONNECT_TIMEOUT) in seconds,
// kDefaultConnectTimeout when neither names one, 0 for "wait for ever" (an
// explicit 0 or less); libpq treats values below 2 as 2.
int ConnectTimeout(PGconn* conn) {
  std::optional<int> secs;
  PQconninfoOption* opts = PQconninfo(conn);
  if (!opts) return kDefaultConnectTimeout;
  for (auto* o = opts; o->keyword; ++o)
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && *o->val) secs = std::atoi(o->val);
  PQconninfoFree(opts);
  if (!secs) return kDefaultConnectTimeout;
  return *secs <= 0 ? 0 : std::max(*secs, 2);
}

}  // namespace

std::string TrimPgMessage(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

Result<PGconn*> BlockingPgConnect(const std::string& conninfo, const std::function<bool()>& cancelled) {
  if (cancelled()) return Fail("context canceled");
  PGconn* conn = PQconnectStart(conninfo.c_str());
  if (!conn) return Fail("connecting to database: out of memory");
  auto fail = [&](std::string msg) {
    PQfinish(conn);
    return Fail(std::move(msg));
  };
  if (PQstatus(conn) == CONNECTION_BAD) return fail(TrimPgMessage(PQerrorMessage(conn)));
  const int timeout = ConnectTimeout(conn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) return conn;
    if (st == PGRES_POLLING_FAILED) return fail(TrimPgMessage(PQerrorMessage(conn)));
    pollfd p{PQsocket(conn), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int rc = 0;
    do {
      if (cancelled()) return fail("context canceled");
      if (timeout > 0 && std::chrono::steady_clock::now() >= deadline) return fail("timeout expired");
      rc = ::poll(&p, 1, 100);
    } while (rc == 0);
    st = PQconnectPoll(conn);
  }
}

}  // namespace vx::worker

// Opening a database connection with libpq until it is ready for a query,
// giving up when asked to. Blocking: host-name lookup inside libpq blocks,
// so callers that serve many streams run it on a thread of its own.
#pragma once

#include <functional>
#include <string>

#include "lib/base/error.h"

typedef struct pg_conn PGconn;

namespace vx::worker {

// Seconds a connection attempt may take when the connection string names no
// connect_timeout: a database that accepts TCP and never answers must not
// hold the worker (or a stream's connect) for ever.
inline constexpr int kDefaultConnectTimeout = 10;

// Connects (startup, TLS negotiation, authentication); the connection string's
// connect_timeout is honoured, kDefaultConnectTimeout when it names none. `cancelled` is polled while waiting. The
// caller owns the returned connection (PQfinish).
Result<PGconn*> BlockingPgConnect(const std::string& conninfo, const std::function<bool()>& cancelled);

// libpq's messages end with a newline; errors read better without it.
std::string TrimPgMessage(const char* msg);

}  // namespace vx::worker

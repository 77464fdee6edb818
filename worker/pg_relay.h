// The "/libp2p-pg" listener: every stream gets its own authenticated
// connection to the first configured database, and bytes are copied
// unchanged both ways.
#pragma once

#include <utility>  // before Asio: Boost 1.74 coroutines need std::exchange

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/blocking_pool.h"
#include "worker/pg_prepare.h"
#include "lib/p2p/host.h"
#include "worker/listener_hooks.h"

namespace vx::worker {

inline constexpr const char* kPostgresProtocol = "/libp2p-pg";

// Ends at once without error when data is empty; otherwise accepts streams
// until the listener closes. Fails only if the listener cannot be created
// (or once it has been closed).
// Database connections are made on `connects`.
boost::asio::awaitable<Status> ServePostgres(std::shared_ptr<p2p::Host> host, std::vector<PostgresData> data,
                                             BlockingPool& connects, ListenerHooks hooks = {});

// Relays one stream to the database of conninfo (exposed for tests); with
// metrics, counts the stream, its bytes and a failed connection to alias.
boost::asio::awaitable<void> RelayPostgresStream(std::shared_ptr<p2p::Stream> stream, std::string conninfo,
                                                 BlockingPool& connects, metrics::WorkerMetrics* metrics = nullptr,
                                                 std::string alias = {});

// A Postgres ErrorResponse of severity FATAL with the SQLSTATE and message,
// as the client reads it before its connection closes.
std::string PgFatalError(std::string_view sqlstate, std::string_view message);

}  // namespace vx::worker

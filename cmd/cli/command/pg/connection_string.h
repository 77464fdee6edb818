// libpq keyword/value connection strings for the Postgres relay.
#pragma once

#include <string>
#include <string_view>

namespace vx::cmd::pg {

// A value as libpq reads it back: empty values and values holding a blank,
// a single quote or a backslash go in single quotes, with quotes and
// backslashes escaped by a backslash; anything else is written as is.
std::string QuoteConnValue(std::string_view v);

struct ConnectionParams {
  std::string host, port, dbname, sslcert, sslkey, sslrootcert;
};

// "host=... port=... dbname=... sslmode=verify-ca sslcert=... sslkey=... sslrootcert=..."
std::string BuildConnectionString(const ConnectionParams& p);

// The same as a URI, with the user:
// "postgresql://user@host:port/dbname?sslmode=verify-ca&sslcert=...&sslkey=...&sslrootcert=...",
// every part percent-encoded and an IPv6 host in brackets.
std::string BuildConnectionURI(const ConnectionParams& p, const std::string& user);

}  // namespace vx::cmd::pg

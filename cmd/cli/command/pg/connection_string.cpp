#include "cmd/cli/command/pg/connection_string.h"

namespace vx::cmd::pg {

std::string QuoteConnValue(std::string_view v) {
  // libpq ends an unquoted value at any whitespace, so every kind of
  // whitespace counts as a blank here.
  bool quote = v.empty() || v.find_first_of(" \t\n\r\f\v'\\") != std::string_view::npos;
  if (!quote) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string BuildConnectionString(const ConnectionParams& p) {
  return "host=" + QuoteConnValue(p.host) + " port=" + QuoteConnValue(p.port) + " dbname=" + QuoteConnValue(p.dbname) +
         " sslmode=verify-ca sslcert=" + QuoteConnValue(p.sslcert) + " sslkey=" + QuoteConnValue(p.sslkey) +
         " sslrootcert=" + QuoteConnValue(p.sslrootcert);
}

}  // namespace vx::cmd::pg

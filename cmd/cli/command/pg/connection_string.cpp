#include "cmd/cli/command/pg/connection_string.h"

#include "lib/base/text.h"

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

std::string BuildConnectionURI(const ConnectionParams& p, const std::string& user) {
  std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : PercentEncode(p.host);
  std::string out = "postgresql://";
  if (!user.empty()) out += PercentEncode(user) + "@";
  out += host;
  if (!p.port.empty()) out += ":" + PercentEncode(p.port);
  out += "/" + PercentEncode(p.dbname) + "?sslmode=verify-ca";
  out += "&sslcert=" + PercentEncode(p.sslcert, "/");
  out += "&sslkey=" + PercentEncode(p.sslkey, "/");
  out += "&sslrootcert=" + PercentEncode(p.sslrootcert, "/");
  return out;
}

}  // namespace vx::cmd::pg

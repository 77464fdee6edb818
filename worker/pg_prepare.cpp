#include "worker/pg_prepare.h"

#include <libpq-fe.h>

#include <memory>

#include "worker/pg_connect.h"
#include "pesk/pesklog/log.h"

namespace vx::worker {
namespace {

constexpr const char* kBadFormat = "incorrect postgres flag passed. must be  in format <alias=connection_string>";
constexpr const char* kBadAlias =
    "invalid alias provided for `--postgres` argument. Alias must contain only lowercase letters(a-z), digits(0-9), "
    "underscores(_) or hyphes(-)";

bool ValidAlias(const std::string& alias) {
  if (alias.empty()) return false;
  for (char c : alias) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<PostgresData> ParsePostgresValue(const std::string& value) {
  auto eq = value.find('=');
  if (eq == std::string::npos) return Fail(kBadFormat);
  PostgresData d{value.substr(0, eq), value.substr(eq + 1)};
  if (!ValidAlias(d.Name)) return Fail(kBadAlias);
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(d.ConnectionString.c_str(), &err);
  if (!opts) {
    std::string msg = err ? TrimPgMessage(err) : "parsing connection string: out of memory";
    if (err) PQfreemem(err);
    return Fail(msg);
  }
  PQconninfoFree(opts);
  return d;
}

Status TestPgConnection(const Context& ctx, const std::string& conninfo) {
  auto conn = BlockingPgConnect(conninfo, [&] { return ctx.Done(); });
  if (!conn) {
    if (auto e = ctx.Err(); !e) return e;
    return Fail(conn.error());
  }
  PQfinish(*conn);
  return Ok();
}

Result<PgPrepared> PreparePgInstances(const Context& ctx, const std::vector<std::string>& values) {
  PgPrepared out;
  for (const auto& v : values) {
    auto d = ParsePostgresValue(v);
    if (!d) return Fail(d.error());
    if (auto st = TestPgConnection(ctx, d->ConnectionString); !st) {
      pesk::Warnf("failed to connect to db '%s' with err: %s", d->Name, st.error().Text());
      out.unreachable.push_back(d->Name);
    } else {
      pesk::Successf("successfully connected to db '%s'", d->Name);
    }
    ::velmoracloud::v1alpha2::PostgresInstance inst;
    inst.set_name(d->Name);
    out.instances.push_back(std::move(inst));
    out.data.push_back(std::move(*d));
  }
  return out;
}

}  // namespace vx::worker

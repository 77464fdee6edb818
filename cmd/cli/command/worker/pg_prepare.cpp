#include "cmd/cli/command/worker/pg_prepare.h"

#include <libpq-fe.h>
#include <poll.h>

#include <memory>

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

std::string TrimMessage(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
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
    std::string msg = err ? TrimMessage(err) : "parsing connection string: out of memory";
    if (err) PQfreemem(err);
    return Fail(msg);
  }
  PQconninfoFree(opts);
  return d;
}

Status TestPgConnection(const Context& ctx, const std::string& conninfo) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectStart(conninfo.c_str()), PQfinish);
  if (!conn) return Fail("connecting to database: out of memory");
  if (PQstatus(conn.get()) == CONNECTION_BAD) return Fail(TrimMessage(PQerrorMessage(conn.get())));
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) return Ok();
    if (st == PGRES_POLLING_FAILED) return Fail(TrimMessage(PQerrorMessage(conn.get())));
    pollfd p{PQsocket(conn.get()), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int rc = 0;
    do {
      if (auto e = ctx.Err(); !e) return e;
      rc = ::poll(&p, 1, 100);
    } while (rc == 0);
    st = PQconnectPoll(conn.get());
  }
}

Result<PgPrepared> PreparePgInstances(const Context& ctx, const std::vector<std::string>& values) {
  PgPrepared out;
  for (const auto& v : values) {
    auto d = ParsePostgresValue(v);
    if (!d) return Fail(d.error());
    if (auto st = TestPgConnection(ctx, d->ConnectionString); !st) {
      pesk::Warnf("failed to connect to db '%s' with err: %s", d->Name, st.error().Text());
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

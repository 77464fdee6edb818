#include <algorithm>

#include <fmt/format.h>

#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/command/pg/connection_string.h"
#include "internal/build/build.h"
#include "lib/prompt/prompt.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"

namespace vx::cmd::pg {

Result<DatabaseAccess> PrepareDatabaseAccess(const cli::CommandContext& cmd, bool hide_offline) {
  const Context& ctx = cmd.Ctx();
  DatabaseAccess a;
  auto c = clientcert::NewCloudClient(ctx, cmd.String("api-url"));
  if (!c) return Fail(c.error());
  a.api = *c;
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  a.org = *org;
  // The certificate comes first, before any database is chosen.
  auto issued = clientcert::IssueFromService(ctx, *a.api, a.org);
  if (!issued) return Fail(issued.error());
  a.issued = std::move(*issued);
  auto dbs = a.api->ListDbPostgresWithResponse(ctx, a.org, {types::kFilterAll});
  if (!dbs) return Fail(dbs.error());
  auto ca_b64 = clientcert::FetchCertificateAuthority(ctx, *a.api, a.org);
  if (!ca_b64) return Fail(ca_b64.error());

  std::vector<std::string> choices;
  if (dbs->JSON200) {
    for (const auto& db : dbs->JSON200->databases) {
      if (hide_offline && db.status == types::kStatusOffline) continue;
      choices.push_back(db.slug);
    }
  }
  if (choices.empty()) return Fail("there are no databases online to connect to");
  a.database = cmd.String("database");
  if (!a.database.empty()) {
    if (std::find(choices.begin(), choices.end(), a.database) == choices.end())
      return Fail(fmt::format("there is no database \"{}\" to connect to{}", a.database,
                              hide_offline ? " (offline databases are not offered)" : ""));
  } else {
    std::string message = "Select a database";
    if (hide_offline) message += ", offline databases are not shown";
    auto picked = prompt::Select(message, choices);
    if (!picked) return Fail(prompt::NameTheAnswer(picked.error(), "--database"));
    a.database = *picked;
  }

  auto ca = clientcert::DecodeCertificateAuthority(*ca_b64);
  if (!ca) return Fail(ca.error());
  a.ca_pem = std::move(*ca);
  return a;
}

Result<clientcert::PostgresCredentialPaths> StoreCredentialFiles(const DatabaseAccess& a, const std::string& key_pem) {
  auto dir = clientcert::PostgresCredentialDir(build::IsDev() ? ".velmora-cloud-dev" : ".velmora-cloud");
  if (!dir) return Fail(dir.error());
  return clientcert::StorePostgresCredentials(*dir, a.issued.cert_pem, key_pem, a.ca_pem);
}

Result<std::string> ConnectionString(const cli::CommandContext& cmd, bool hide_offline) {
  auto a = PrepareDatabaseAccess(cmd, hide_offline);
  if (!a) return Fail(a.error());
  auto paths = StoreCredentialFiles(*a, a->issued.key_pem);
  if (!paths) return Fail(paths.error());
  return BuildConnectionString(
      {cmd.String("server-host"), cmd.String("server-port"), a->database, paths->cert, paths->key, paths->ca});
}

}  // namespace vx::cmd::pg

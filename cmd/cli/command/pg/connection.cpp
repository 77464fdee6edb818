#include <algorithm>

#include <fmt/format.h>

#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/command/pg/connection_string.h"
#include "internal/build/build.h"
#include "lib/prompt/prompt.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/pg_files.h"
#include "pkg/clientcert/service.h"

namespace vx::cmd::pg {

Result<std::string> ConnectionString(const cli::CommandContext& cmd, bool hide_offline) {
  const Context& ctx = cmd.Ctx();
  auto c = clientcert::NewCloudClient(ctx, cmd.String("api-url"));
  if (!c) return Fail(c.error());
  auto org = cliconfig::Current();
  if (!org) return Fail(org.error());
  // The certificate comes first, before any database is chosen.
  auto issued = clientcert::IssueFromService(ctx, **c, *org);
  if (!issued) return Fail(issued.error());
  auto dbs = (*c)->ListDbPostgresWithResponse(ctx, *org, {types::kFilterAll});
  if (!dbs) return Fail(dbs.error());
  auto ca_b64 = clientcert::FetchCertificateAuthority(ctx, **c, *org);
  if (!ca_b64) return Fail(ca_b64.error());

  std::vector<std::string> choices;
  if (dbs->JSON200) {
    for (const auto& db : dbs->JSON200->databases) {
      if (hide_offline && db.status == types::kStatusOffline) continue;
      choices.push_back(db.slug);
    }
  }
  if (choices.empty()) return Fail("there are no databases online to connect to");
  std::string dbname = cmd.String("database");
  if (!dbname.empty()) {
    if (std::find(choices.begin(), choices.end(), dbname) == choices.end())
      return Fail(fmt::format("there is no database \"{}\" to connect to{}", dbname,
                              hide_offline ? " (offline databases are not offered)" : ""));
  } else {
    std::string message = "Select a database";
    if (hide_offline) message += ", offline databases are not shown";
    auto picked = prompt::Select(message, choices);
    if (!picked) return Fail(prompt::NameTheAnswer(picked.error(), "--database"));
    dbname = *picked;
  }

  auto ca = clientcert::DecodeCertificateAuthority(*ca_b64);
  if (!ca) return Fail(ca.error());
  auto dir = clientcert::PostgresCredentialDir(build::IsDev() ? ".velmora-cloud-dev" : ".velmora-cloud");
  if (!dir) return Fail(dir.error());
  auto paths = clientcert::StorePostgresCredentials(*dir, issued->cert_pem, issued->key_pem, *ca);
  if (!paths) return Fail(paths.error());
  return BuildConnectionString(
      {cmd.String("server-host"), cmd.String("server-port"), dbname, paths->cert, paths->key, paths->ca});
}

}  // namespace vx::cmd::pg

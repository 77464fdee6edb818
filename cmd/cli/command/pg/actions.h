// Actions of `vx pg ...`.
#pragma once

#include <memory>
#include <string>

#include "cmd/cli/context.h"
#include "pkg/client/client.h"
#include "pkg/clientcert/issue.h"
#include "pkg/clientcert/pg_files.h"

namespace vx::cmd::pg {

Status DatabasesList(const cli::CommandContext& cmd);
Status Credentials(const cli::CommandContext& cmd);
Status Shell(const cli::CommandContext& cmd);
Status Proxy(const cli::CommandContext& cmd);

// What a connection to one database needs: a fresh certificate (issued
// before the database is chosen), the organization's CA and the database
// named by --database or picked at the prompt. With hide_offline, offline
// databases are not offered.
struct DatabaseAccess {
  std::shared_ptr<client::Client> api;
  std::string org;
  clientcert::IssuedCertificate issued;
  std::string ca_pem;
  std::string database;
};
Result<DatabaseAccess> PrepareDatabaseAccess(const cli::CommandContext& cmd, bool hide_offline);

// Writes the credential files of the access, the key in the given PEM text.
Result<clientcert::PostgresCredentialPaths> StoreCredentialFiles(const DatabaseAccess& access,
                                                                 const std::string& key_pem);

// A fresh certificate, the chosen database and the credential files, as a
// libpq connection string. With hide_offline, offline databases are not
// offered.
Result<std::string> ConnectionString(const cli::CommandContext& cmd, bool hide_offline);

void RegisterActions(cli::ActionRegistry& r);

}  // namespace vx::cmd::pg

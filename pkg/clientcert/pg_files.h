// The Postgres client credential files: certificate, key and CA in one
// directory, each readable by the owner only.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace vx::clientcert {

struct PostgresCredentialPaths {
  std::string cert;
  std::string key;
  std::string ca;
};

// <home>/<config dir>/pg, e.g. ~/.velmora-cloud/pg.
Result<std::string> PostgresCredentialDir(const std::string& config_dir_name);

// Creates the directory (0755, with parents) when missing, then writes
// cert.pem, key.pem and ca.pem in that order, each replaced atomically with
// mode 0600. The first failure stops; files written before it stay.
Result<PostgresCredentialPaths> StorePostgresCredentials(const std::string& dir, const std::string& cert_pem,
                                                         const std::string& key_pem, const std::string& ca_pem);

}  // namespace vx::clientcert

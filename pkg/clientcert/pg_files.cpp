#include "pkg/clientcert/pg_files.h"

#include <sys/stat.h>

#include "lib/base/files.h"

namespace vx::clientcert {

Result<std::string> PostgresCredentialDir(const std::string& config_dir_name) {
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home + "/" + config_dir_name + "/pg";
}

Result<PostgresCredentialPaths> StorePostgresCredentials(const std::string& dir, const std::string& cert_pem,
                                                         const std::string& key_pem, const std::string& ca_pem) {
  PostgresCredentialPaths paths{dir + "/cert.pem", dir + "/key.pem", dir + "/ca.pem"};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (auto s = MakeDirs(dir, 0755); !s) return Fail(s.error());
  }
  // Always owner-only, also when an earlier file had wider permissions:
  // the key is a secret and libpq refuses a key others can read.
  const WriteOptions owner_only{.mode = 0600, .keep_existing_mode = false};
  if (auto s = WriteFileAtomic(paths.cert, cert_pem, LinkMode::kFollow, owner_only); !s) return Fail(s.error());
  if (auto s = WriteFileAtomic(paths.key, key_pem, LinkMode::kFollow, owner_only); !s) return Fail(s.error());
  if (auto s = WriteFileAtomic(paths.ca, ca_pem, LinkMode::kFollow, owner_only); !s) return Fail(s.error());
  return paths;
}

}  // namespace vx::clientcert

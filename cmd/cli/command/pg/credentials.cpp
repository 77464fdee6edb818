#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "cmd/cli/command/pg/actions.h"
#include "cmd/cli/command/pg/connection_string.h"
#include "cmd/cli/output.h"
#include "lib/base/timefmt.h"
#include "lib/x509/x509.h"
#include "pesk/pesklog/log.h"

namespace vx::cmd::pg {
namespace {

// The end of the certificate's validity as RFC 3339 in UTC.
Result<std::string> ExpiresAt(const std::string& cert_pem) {
  auto cert = x509::ParseFirstCertificatePEM(cert_pem);
  if (!cert) return Fail(cert.error());
  auto end = x509::NotAfter(cert->get());
  if (!end) return Fail(end.error());
  return FormatUtcSeconds(std::chrono::system_clock::to_time_t(*end), "%Y-%m-%dT%H:%M:%SZ");
}

std::string CertificateUser(const std::string& cert_pem) {
  auto cert = x509::ParseFirstCertificatePEM(cert_pem);
  return cert ? x509::SubjectCommonName(cert->get()) : "";
}

}  // namespace

// Without --output the connection string is printed in double quotes on
// standard error, so that it pastes as one shell argument; --output uri,
// json and yaml print for scripts on standard output, and nothing else goes there.
Status Credentials(const cli::CommandContext& cmd) {
  const std::string output = cmd.String("output");
  if (!output.empty() && output != "uri" && output != "json" && output != "yaml")
    return Fail("invalid value \"" + output + "\" for flag --output: use uri, json or yaml");
  const std::string key_format = cmd.String("key-format");
  if (key_format != "sec1" && key_format != "pkcs8")
    return Fail("invalid value \"" + key_format + "\" for flag --key-format: use sec1 or pkcs8");

  auto a = PrepareDatabaseAccess(cmd, false);
  if (!a) return Fail(a.error());
  std::string key_pem = a->issued.key_pem;
  if (key_format == "pkcs8") {
    auto pkcs8 = x509::PKCS8PrivateKeyPEM(a->issued.key.get());
    if (!pkcs8) return Fail(pkcs8.error());
    key_pem = std::move(*pkcs8);
  }
  auto paths = StoreCredentialFiles(*a, key_pem);
  if (!paths) return Fail(paths.error());
  const ConnectionParams params{
      cmd.String("server-host"), cmd.String("server-port"), a->database, paths->cert, paths->key, paths->ca};
  const std::string conn = BuildConnectionString(params);
  if (output.empty()) {
    pesk::Logf("\"%s\"", conn);
    return Ok();
  }
  const std::string user = CertificateUser(a->issued.cert_pem);
  if (output == "uri") return cli::WriteStdout(BuildConnectionURI(params, user) + "\n");
  auto expires = ExpiresAt(a->issued.cert_pem);
  if (!expires) return Fail(expires.error());
  nlohmann::ordered_json doc;
  doc["host"] = params.host;
  if (std::all_of(params.port.begin(), params.port.end(), ::isdigit) && !params.port.empty() && params.port.size() <= 5)
    doc["port"] = std::stoi(params.port);
  else doc["port"] = params.port;
  doc["database"] = params.dbname;
  doc["user"] = user;
  doc["sslmode"] = "verify-ca";
  doc["sslcert"] = params.sslcert;
  doc["sslkey"] = params.sslkey;
  doc["sslrootcert"] = params.sslrootcert;
  doc["expiresAt"] = *expires;
  doc["connectionString"] = conn;
  return cli::PrintDocument(cli::Output{output == "yaml" ? cli::Format::YAML : cli::Format::JSON}, doc);
}

}  // namespace vx::cmd::pg

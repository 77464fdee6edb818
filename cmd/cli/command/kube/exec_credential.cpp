#include "cmd/cli/command/kube/exec_credential.h"

#include <nlohmann/json.hpp>

#include "lib/base/timefmt.h"

namespace vx::cmd::kube {

std::string ExecCredentialJSON(const std::string& cert_pem, const std::string& key_pem,
                               std::optional<std::chrono::system_clock::time_point> expiry) {
  nlohmann::ordered_json doc;
  doc["apiVersion"] = "client.authentication.k8s.io/v1";
  doc["kind"] = "ExecCredential";
  doc["status"]["clientCertificateData"] = cert_pem;
  doc["status"]["clientKeyData"] = key_pem;
  if (expiry) {
    doc["status"]["expirationTimestamp"] =
        FormatUtcSeconds(std::chrono::system_clock::to_time_t(*expiry), "%Y-%m-%dT%H:%M:%SZ");
  }
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vx::cmd::kube

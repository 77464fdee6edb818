#include "cmd/cli/command/kube/exec_credential.h"

#include <nlohmann/json.hpp>

namespace vx::cmd::kube {

std::string ExecCredentialJSON(const std::string& cert_pem, const std::string& key_pem) {
  nlohmann::ordered_json doc;
  doc["apiVersion"] = "client.authentication.k8s.io/v1";
  doc["kind"] = "ExecCredential";
  doc["status"]["clientCertificateData"] = cert_pem;
  doc["status"]["clientKeyData"] = key_pem;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vx::cmd::kube

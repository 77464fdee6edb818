// The ExecCredential document kubectl reads from its credential plug-in.
#pragma once

#include <string>

namespace vx::cmd::kube {

// Compact JSON on one line (no trailing newline): apiVersion, kind, then
// status with the client certificate and key PEM texts. No expiry: kubectl
// calls the plug-in again for every new connection.
std::string ExecCredentialJSON(const std::string& cert_pem, const std::string& key_pem);

}  // namespace vx::cmd::kube

// The ExecCredential document kubectl reads from its credential plug-in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vx::cmd::kube {

// Compact JSON on one line (no trailing newline): apiVersion, kind, then
// status with the client certificate and key PEM texts. Without an expiry
// kubectl keeps the credential for as long as it runs; with one
// ("expirationTimestamp", RFC 3339 in UTC) until then.
std::string ExecCredentialJSON(const std::string& cert_pem, const std::string& key_pem,
                               std::optional<std::chrono::system_clock::time_point> expiry = std::nullopt);

}  // namespace vx::cmd::kube

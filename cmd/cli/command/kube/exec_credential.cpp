#include "cmd/cli/command/kube/exec_credential.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vx::cmd::kube {

std::string ExecCredentialJSON(const std::string& cert_pem, const std::string& key_pem,
                               std::optional<std::chrono::system_clock::time_point> expiry) {
  nlohmann::ordered_json doc;
  doc["apiVersion"] = "client.authentication.k8s.io/v1";
  doc["kind"] = "ExecCredential";
  doc["status"]["clientCertificateData"] = cert_pem;
  doc["status"]["clientKeyData"] = key_pem;
  if (expiry) {
    // RFC 3339 in UTC, whole seconds; computed here rather than with
    // gmtime, which reads the zone files first.
    using namespace std::chrono;
    const auto secs = floor<seconds>(*expiry);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    doc["status"]["expirationTimestamp"] = fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
        static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  }
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vx::cmd::kube

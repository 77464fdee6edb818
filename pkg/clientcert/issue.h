// Client certificates signed by the service: a fresh P-256 key for every
// issuance, a PKCS #10 request with an empty subject, and the certificate
// the service returns for it. Nothing is cached or retried.
#pragma once

#include <functional>
#include <string>

#include "lib/base/error.h"
#include "lib/x509/x509.h"

namespace vx::clientcert {

struct IssuedCertificate {
  std::string cert_pem;  // as the service returned it
  std::string key_pem;   // SEC 1 "EC PRIVATE KEY"
  x509::PrivateKey key;
};

// Sends the request (standard base64 of its DER) to the service and returns
// the answer's `cert` value (standard base64 of the certificate's PEM).
using SignFunc = std::function<Result<std::string>(const std::string& csr_base64)>;

Result<IssuedCertificate> Issue(const SignFunc& sign);

// The CA certificate's PEM from the service's base64 `certificateAuthority`.
Result<std::string> DecodeCertificateAuthority(const std::string& ca_base64);

}  // namespace vx::clientcert

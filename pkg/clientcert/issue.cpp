#include "pkg/clientcert/issue.h"

namespace vx::clientcert {

Result<IssuedCertificate> Issue(const SignFunc& sign) {
  auto key = x509::GenerateP256Key();
  if (!key) return Fail(key.error());
  auto key_pem = x509::ECPrivateKeyPEM(key->get());
  if (!key_pem) return Fail(key_pem.error());
  auto csr = x509::CreateCSR(key->get());
  if (!csr) return Fail(csr.error());
  auto cert_b64 = sign(x509::Base64Encode(*csr));
  if (!cert_b64) return Fail(cert_b64.error());
  auto cert = x509::Base64Decode(*cert_b64);
  if (!cert) return Fail(cert.error().Wrap("decoding certificate"));
  return IssuedCertificate{std::move(*cert), std::move(*key_pem), std::move(*key)};
}

Result<std::string> DecodeCertificateAuthority(const std::string& ca_base64) {
  auto ca = x509::Base64Decode(ca_base64);
  if (!ca) return Fail(ca.error().Wrap("decoding certificate authority"));
  return *ca;
}

}  // namespace vx::clientcert

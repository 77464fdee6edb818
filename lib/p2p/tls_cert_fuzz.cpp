// The libp2p certificate checks: the SignedKey extension parser, and the
// verification of arbitrary DER certificates.
#include <openssl/x509.h>

#include <cstdint>

#include "lib/p2p/tls_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::p2p;
  (void)DecodeSignedKey(std::span<const uint8_t>(data, size));
  const unsigned char* p = data;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (cert) {
    (void)VerifyTlsCertificate(cert);
    X509_free(cert);
  }
  return 0;
}

// The X.509 and PEM pieces that client certificates need, over OpenSSL 3:
// P-256 keys, SEC 1 PEM, PKCS #10 requests, certificate parsing and the
// usual OpenSSL text dump, and standard base64.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vx::x509 {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const;
};
struct CertDeleter {
  void operator()(X509* c) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertDeleter>;

// A fresh ECDSA P-256 key from the system's secure random source.
Result<PrivateKey> GenerateP256Key();
// The key as a SEC 1 "EC PRIVATE KEY" PEM block.
Result<std::string> ECPrivateKeyPEM(EVP_PKEY* key);
// The key as a PKCS #8 "PRIVATE KEY" PEM block (what Java reads).
Result<std::string> PKCS8PrivateKeyPEM(EVP_PKEY* key);
// A PKCS #10 request in DER: empty subject, no attributes or extensions,
// signed with the key (ECDSA with SHA-256).
Result<std::string> CreateCSR(EVP_PKEY* key);

// The first PEM block of the text, parsed as a certificate.
Result<Certificate> ParseFirstCertificatePEM(std::string_view pem);
// The end of the certificate's validity (notAfter).
Result<std::chrono::system_clock::time_point> NotAfter(X509* cert);
// The start of the certificate's validity (notBefore).
Result<std::chrono::system_clock::time_point> NotBefore(X509* cert);
// The subject's common name (UTF-8), or empty when it has none.
std::string SubjectCommonName(X509* cert);
// The certificate as a "CERTIFICATE" PEM block.
Result<std::string> CertificatePEM(X509* cert);
// OpenSSL's human-readable dump (version, serial, signature algorithm,
// issuer, validity, subject, public key, extensions, signature).
Result<std::string> CertificateText(X509* cert);

// Standard base64 with padding.
std::string Base64Encode(std::string_view data);
// Strict: anything but a padded standard encoding is an error.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace vx::x509

// The libp2p TLS certificate: a self-signed certificate for an ephemeral key
// that carries the host key and its signature in the libp2p public key
// extension (OID 1.3.6.1.4.1.53594.1.1).
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <span>
#include <utility>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

inline constexpr const char* kLibp2pExtensionOid = "1.3.6.1.4.1.53594.1.1";
inline constexpr const char* kTlsSignaturePrefix = "libp2p-tls-handshake:";

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct TlsCertificate {
  std::shared_ptr<EVP_PKEY> key;  // the ephemeral certificate key
  std::shared_ptr<X509> cert;
};

// A fresh certificate key and certificate for the host identity.
Result<TlsCertificate> MakeTlsCertificate(const PrivateKey& host_key);

// Checks a peer's certificate as the libp2p TLS handshake requires and returns
// the host key it authenticates.
Result<PublicKey> VerifyTlsCertificate(X509* cert);

// The SignedKey structure of the extension: SEQUENCE { OCTET STRING, OCTET STRING }.
Bytes EncodeSignedKey(const Bytes& public_key, const Bytes& signature);
Result<std::pair<Bytes, Bytes>> DecodeSignedKey(std::span<const uint8_t> der);

}  // namespace vx::p2p

// OpenSSL handles behind the key types; only for code inside lib/p2p.
#pragma once

#include <openssl/evp.h>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

struct PrivateKey::Impl {
  KeyType type = KeyType::Ed25519;
  EVP_PKEY* pkey = nullptr;
  ~Impl() { EVP_PKEY_free(pkey); }
};

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The OpenSSL key for a libp2p public key (type + protobuf Data).
Result<PkeyPtr> ToEvp(KeyType type, const Bytes& data);

// Verifies sig over msg with pkey the way libp2p signs for that key type
// (Ed25519 plain, the others over SHA-256).
bool VerifyWith(EVP_PKEY* pkey, bool plain, const Bytes& msg, const Bytes& sig);

// The DER SubjectPublicKeyInfo of a key.
Bytes SpkiOf(EVP_PKEY* pkey);

}  // namespace vx::p2p

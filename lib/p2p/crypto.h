// Identity keys and their libp2p protobuf serialisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::p2p {

using Bytes = std::vector<uint8_t>;

enum class KeyType { RSA = 0, Ed25519 = 1, Secp256k1 = 2, ECDSA = 3 };

class PublicKey {
 public:
  // Parses the libp2p PublicKey protobuf (Type + Data).
  static Result<PublicKey> Unmarshal(const Bytes& proto);
  // The libp2p PublicKey protobuf; for ECDSA the data is a DER SubjectPublicKeyInfo.
  Bytes Marshal() const;
  KeyType Type() const { return type_; }
  const Bytes& Raw() const { return data_; }
  // Verifies a signature made by the matching private key over msg.
  bool Verify(const Bytes& msg, const Bytes& sig) const;

 private:
  KeyType type_ = KeyType::Ed25519;
  Bytes data_;  // the protobuf's Data field
};

class PrivateKey {
 public:
  static Result<PrivateKey> GenerateECDSAP256();
  static Result<PrivateKey> GenerateEd25519();
  KeyType Type() const;
  PublicKey Public() const;
  Result<Bytes> Sign(const Bytes& msg) const;
  struct Impl;
  std::shared_ptr<Impl> impl;
};

}  // namespace vx::p2p

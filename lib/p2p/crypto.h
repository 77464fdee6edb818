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

const char* KeyTypeName(KeyType t);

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
  // A key from its type and protobuf Data bytes, checked to be a valid key.
  static Result<PublicKey> FromData(KeyType type, Bytes data);
  bool operator==(const PublicKey& o) const { return type_ == o.type_ && data_ == o.data_; }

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
  // Parses the libp2p PrivateKey protobuf (RSA, Ed25519 and ECDSA keys).
  static Result<PrivateKey> Unmarshal(const Bytes& proto);
  struct Impl;
  std::shared_ptr<Impl> impl;
};

}  // namespace vx::p2p

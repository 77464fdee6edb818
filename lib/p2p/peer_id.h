// Peer IDs: multihash of the public key protobuf (identity for keys of at
// most 42 bytes, SHA-256 otherwise). Text forms: base58btc ("12D3Koo...",
// "Qm...") and the CIDv1 libp2p-key form ("bafz...", multibase).
#pragma once

#include <compare>
#include <string>

#include "lib/p2p/crypto.h"

namespace vx::p2p {

class PeerId {
 public:
  PeerId() = default;
  static PeerId FromPublicKey(const PublicKey& key);
  static Result<PeerId> FromBytes(const Bytes& multihash);
  // Accepts both text forms.
  static Result<PeerId> Parse(const std::string& text);
  std::string ToString() const;  // base58btc
  std::string ToCid() const;     // CIDv1 libp2p-key, base32
  const Bytes& bytes() const { return mh_; }
  bool empty() const { return mh_.empty(); }
  // The public key when it is inlined (identity multihash).
  Result<PublicKey> ExtractPublicKey() const;
  auto operator<=>(const PeerId&) const = default;

 private:
  Bytes mh_;
};

}  // namespace vx::p2p

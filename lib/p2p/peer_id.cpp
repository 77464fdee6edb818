#include "lib/p2p/peer_id.h"

#include <openssl/sha.h>

#include "lib/p2p/multibase.h"
#include "lib/p2p/varint.h"

namespace vx::p2p {
namespace {

constexpr uint64_t kIdentityCode = 0x00;
constexpr uint64_t kSha256Code = 0x12;
constexpr uint64_t kLibp2pKeyCodec = 0x72;
constexpr size_t kMaxInlineKey = 42;
// Inlined keys larger than this are no keys we know.
constexpr size_t kMaxIdentityDigest = 1024;

}  // namespace

PeerId PeerId::FromPublicKey(const PublicKey& key) {
  Bytes pb = key.Marshal();
  PeerId id;
  if (pb.size() <= kMaxInlineKey) {
    AppendUvarint(id.mh_, kIdentityCode);
    AppendUvarint(id.mh_, pb.size());
    id.mh_.insert(id.mh_.end(), pb.begin(), pb.end());
  } else {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(pb.data(), pb.size(), digest);
    AppendUvarint(id.mh_, kSha256Code);
    AppendUvarint(id.mh_, SHA256_DIGEST_LENGTH);
    id.mh_.insert(id.mh_.end(), digest, digest + SHA256_DIGEST_LENGTH);
  }
  return id;
}

Result<PeerId> PeerId::FromBytes(const Bytes& multihash) {
  std::span<const uint8_t> rest(multihash);
  auto code = ReadUvarint(rest);
  if (!code) return Fail(code.error().Wrap("invalid peer ID"));
  auto len = ReadUvarint(rest);
  if (!len) return Fail(len.error().Wrap("invalid peer ID"));
  if (*len != rest.size()) return Fail("invalid peer ID: digest length mismatch");
  if (*code == kSha256Code) {
    if (*len != SHA256_DIGEST_LENGTH) return Fail("invalid peer ID: sha2-256 digest must be 32 bytes");
  } else if (*code == kIdentityCode) {
    if (*len == 0 || *len > kMaxIdentityDigest) return Fail("invalid peer ID: identity digest size");
  } else {
    return Fail("invalid peer ID: unsupported multihash");
  }
  PeerId id;
  id.mh_ = multihash;
  return id;
}

Result<PeerId> PeerId::Parse(const std::string& text) {
  if (text.empty()) return Fail("invalid peer ID: empty");
  Result<Bytes> mh = Fail("invalid peer ID");
  if (text[0] == '1' || text.starts_with("Qm")) {
    mh = Base58Decode(text);
    if (!mh) return Fail(mh.error().Wrap("invalid peer ID"));
    return FromBytes(*mh);
  }
  auto cid = MultibaseDecode(text);
  if (!cid) return Fail(cid.error().Wrap("invalid peer ID"));
  std::span<const uint8_t> rest(*cid);
  auto version = ReadUvarint(rest);
  if (!version || *version != 1) return Fail("invalid peer ID: not a CIDv1");
  auto codec = ReadUvarint(rest);
  if (!codec || *codec != kLibp2pKeyCodec) return Fail("invalid peer ID: CID is not a libp2p-key");
  return FromBytes(Bytes(rest.begin(), rest.end()));
}

std::string PeerId::ToString() const { return Base58Encode(mh_); }

std::string PeerId::ToCid() const {
  Bytes cid;
  AppendUvarint(cid, 1);
  AppendUvarint(cid, kLibp2pKeyCodec);
  cid.insert(cid.end(), mh_.begin(), mh_.end());
  return "b" + Base32Encode(cid);
}

Result<PublicKey> PeerId::ExtractPublicKey() const {
  std::span<const uint8_t> rest(mh_);
  auto code = ReadUvarint(rest);
  auto len = code ? ReadUvarint(rest) : code;
  if (!code || !len) return Fail("invalid peer ID");
  if (*code != kIdentityCode) return Fail("peer ID does not inline its public key");
  return PublicKey::Unmarshal(Bytes(rest.begin(), rest.end()));
}

}  // namespace vx::p2p

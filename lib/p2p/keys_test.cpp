#include <gtest/gtest.h>

#include "lib/p2p/crypto.h"
#include "lib/p2p/multibase.h"
#include "lib/p2p/peer_id.h"
#include "lib/p2p/varint.h"

namespace vx::p2p {
namespace {

Bytes Hex(std::string_view s) { return HexDecode(s).value(); }

TEST(Varint, RoundTripAndRejects) {
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 300ull, 16383ull, 16384ull, (1ull << 63) - 1}) {
    Bytes b;
    AppendUvarint(b, v);
    EXPECT_EQ(b.size(), UvarintSize(v));
    std::span<const uint8_t> s(b);
    EXPECT_EQ(ReadUvarint(s).value(), v);
    EXPECT_TRUE(s.empty());
  }
  struct Case {
    Bytes in;
    VarintStatus want;
  } cases[] = {
      {{}, VarintStatus::Incomplete},
      {{0x80}, VarintStatus::Incomplete},
      {{0x80, 0x00}, VarintStatus::Invalid},                                                  // not minimal
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, VarintStatus::Invalid},  // too long
      {{0xac, 0x02}, VarintStatus::Ok},
  };
  for (const auto& c : cases) {
    uint64_t v = 0;
    size_t n = 0;
    EXPECT_EQ(DecodeUvarint(c.in, v, n), c.want);
  }
}

TEST(Multibase, Encodings) {
  EXPECT_EQ(Base58Encode(Bytes{0, 0, 1}), "112");
  EXPECT_EQ(Base58Decode("112").value(), (Bytes{0, 0, 1}));
  EXPECT_FALSE(Base58Decode("0OIl").has_value());
  EXPECT_EQ(Base32Encode(Bytes{'f', 'o', 'o', 'b', 'a', 'r'}), "mzxw6ytboi");
  EXPECT_EQ(Base32Decode("MZXW6YTBOI").value(), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(MultibaseDecode("mZm9vYmFy").value(), (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(Base64URLEncode(Bytes{0x12, 0x20, 0xfe, 0xff}), "EiD-_w");
  EXPECT_EQ(MultibaseDecode("uEiD-_w").value(), (Bytes{0x12, 0x20, 0xfe, 0xff}));
  EXPECT_EQ(MultibaseDecode("f666f6f").value(), (Bytes{'f', 'o', 'o'}));
  EXPECT_FALSE(MultibaseDecode("?abc").has_value());
}

// Key vectors of the peer-ID document: public keys round-trip, private keys
// yield their public key.
TEST(Keys, DocumentVectors) {
  struct Case {
    KeyType type;
    const char* priv;  // empty: we do not load such private keys
    const char* pub;
  } cases[] = {
      {KeyType::ECDSA,
       "08031279307702010104203E5B1FE9712E6C314942A750BD67485DE3C1EFE85B1BFB520AE8F9AE3DFA4A4CA00A06082A8648CE3D030107A1"
       "4403420004DE3D300FA36AE0E8F5D530899D83ABAB44ABF3161F162A4BC901D8E6ECDA020E8B6D5F8DA30525E71D6851510C098E5C47C646"
       "A597FB4DCEC034E9F77C409E62",
       "0803125b3059301306072a8648ce3d020106082a8648ce3d03010703420004de3d300fa36ae0e8f5d530899d83abab44abf3161f162a4bc9"
       "01d8e6ecda020e8b6d5f8da30525e71d6851510c098e5c47c646a597fb4dcec034e9f77c409e62"},
      {KeyType::Ed25519,
       "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c"
       "3cacf6010f0e42d474fce27e",
       "080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e"},
      {KeyType::Secp256k1, "", "08021221037777e994e452c21604f91de093ce415f5432f701dd8cd1a7a6fea0e630bfca99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KeyTypeName(c.type));
    auto pub = PublicKey::Unmarshal(Hex(c.pub));
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    EXPECT_EQ(pub->Type(), c.type);
    EXPECT_EQ(pub->Marshal(), Hex(c.pub));
    if (*c.priv) {
      auto priv = PrivateKey::Unmarshal(Hex(c.priv));
      ASSERT_TRUE(priv.has_value()) << priv.error().Text();
      EXPECT_EQ(priv->Public().Marshal(), Hex(c.pub));
      Bytes msg{'h', 'i'};
      auto sig = priv->Sign(msg);
      ASSERT_TRUE(sig.has_value());
      EXPECT_TRUE(pub->Verify(msg, *sig));
      EXPECT_FALSE(pub->Verify(Bytes{'h', 'o'}, *sig));
    }
  }
}

TEST(Keys, GeneratedSignAndVerify) {
  for (auto gen : {PrivateKey::GenerateECDSAP256, PrivateKey::GenerateEd25519}) {
    auto k = gen();
    ASSERT_TRUE(k.has_value());
    auto pub = PublicKey::Unmarshal(k->Public().Marshal());
    ASSERT_TRUE(pub.has_value());
    Bytes msg(100, 7);
    EXPECT_TRUE(pub->Verify(msg, k->Sign(msg).value()));
  }
  // ECDSA public keys travel as DER SubjectPublicKeyInfo.
  auto ec = PrivateKey::GenerateECDSAP256().value();
  EXPECT_EQ(ec.Public().Raw()[0], 0x30);
  EXPECT_EQ(ec.Public().Marshal().size(), 95u);
}

TEST(Keys, RejectsMalformed) {
  const char* bad[] = {
      "",                                                                          // nothing
      "0801",                                                                      // no data
      "08051200",                                                                  // unknown type
      "08011203010203",                                                            // Ed25519 of 3 bytes
      "080212210300000000000000000000000000000000000000000000000000000000000000",  // not on curve
      "08031203300100",                                                            // bad DER
      "0801122",  // odd hex is caught earlier; truncated field below
      // A valid Ed25519 key under type 2^32 + 1, which is no key type.
      "08818080801012201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e",
  };
  for (const char* h : bad) {
    auto b = HexDecode(h);
    if (!b) continue;
    EXPECT_FALSE(PublicKey::Unmarshal(*b).has_value()) << h;
  }
  EXPECT_FALSE(PublicKey::Unmarshal(Bytes{0x08, 0x01, 0x12, 0x20, 0x01}).has_value());  // truncated
}

TEST(PeerId, TextFormsAndVectors) {
  auto ed =
      PublicKey::Unmarshal(Hex("080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e")).value();
  PeerId id = PeerId::FromPublicKey(ed);
  EXPECT_TRUE(id.ToString().starts_with("12D3KooW"));
  EXPECT_EQ(PeerId::Parse(id.ToString()).value(), id);
  EXPECT_EQ(PeerId::Parse(id.ToCid()).value(), id);
  EXPECT_EQ(id.ExtractPublicKey().value(), ed);

  // Large keys are hashed: ECDSA gives a "Qm..." ID with no inlined key.
  auto ec = PublicKey::Unmarshal(Hex("0803125b3059301306072a8648ce3d020106082a8648ce3d03010703420004de3d300fa36ae0e8f5d"
                                     "530899d83abab44abf3161f162a4bc901d8e6ecda020e8b6d5f8da30525e71d6851510c098e5c47c6"
                                     "46a597fb4dcec034e9f77c409e62"))
                .value();
  PeerId eid = PeerId::FromPublicKey(ec);
  EXPECT_TRUE(eid.ToString().starts_with("Qm"));
  EXPECT_FALSE(eid.ExtractPublicKey().has_value());

  // The document's examples.
  auto cid = PeerId::Parse("bafzbeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe");
  ASSERT_TRUE(cid.has_value()) << cid.error().Text();
  EXPECT_EQ(cid->ToString(), "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_EQ(PeerId::Parse("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N")->ToCid(),
            "bafzbeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe");
  auto inl = PeerId::Parse("12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA");
  ASSERT_TRUE(inl.has_value());
  EXPECT_EQ(inl->ExtractPublicKey()->Type(), KeyType::Ed25519);
  EXPECT_EQ(inl->ToString(), "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA");
}

TEST(PeerId, RejectsInvalid) {
  for (const char* s : {"", "Qm", "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5", "hello", "12D3KooW0",
                        "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi" /* a dag-pb CID */, "x123"}) {
    EXPECT_FALSE(PeerId::Parse(s).has_value()) << s;
  }
  EXPECT_FALSE(PeerId::FromBytes(Bytes{0x12, 0x20, 1, 2}).has_value());
  EXPECT_FALSE(PeerId::FromBytes(Bytes{0x13, 0x01, 1}).has_value());
}

}  // namespace
}  // namespace vx::p2p

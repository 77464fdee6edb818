#include "lib/p2p/protocols.h"

#include <gtest/gtest.h>

#include "lib/p2p/multibase.h"

namespace vx::p2p {
namespace {

Bytes Hex(std::string_view s) { return HexDecode(s).value(); }

// Field key and length-delimited field, for messages built by hand.
Bytes Field(uint8_t key, const Bytes& body) {
  Bytes out{key, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Protocols, WritesTheMessagesByteForByte) {
  IdentifyInfo full;
  full.public_key = {1, 2};
  full.listen_addrs = {{4, 127, 0, 0, 1}};
  full.protocols = {"/a"};
  full.protocol_version = "p";
  full.agent_version = "a";
  IdentifyInfo bare;  // versions are written even when empty; empty bytes fields are not
  const struct {
    const char* name;
    Bytes got;
    const char* want;
  } cases[] = {
      {"identify", EncodeIdentify(full),
       "0a020102"
       "1205047f000001"
       "1a022f61"
       "2a0170"
       "320161"},
      {"identify with nothing set", EncodeIdentify(bare),
       "2a00"
       "3200"},
      {"stop status", EncodeStopStatus(kRelayOk), "08012064"},
      {"stop refusal", EncodeStopStatus(kRelayPermissionDenied), "080120ca01"},
      {"hop reserve", EncodeHopReserve(), "0800"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(c.got), c.want) << c.name;
}

TEST(Protocols, ReadsStopMessages) {
  auto initiator = PeerId::FromPublicKey(PrivateKey::GenerateEd25519()->Public());
  Bytes peer = Field(0x12, Field(0x0a, initiator.bytes()));
  const struct {
    const char* name;
    Bytes msg;
    const char* want_error;  // nullptr: decoded
  } cases[] = {
      {"connect with a peer and a limit", Cat({Hex("0800"), peer, Hex("1a04083c1064")}), nullptr},
      {"a field of an unexpected wire type is skipped", Cat({Hex("0800"), peer, Hex("0d01020304")}), nullptr},
      {"no type", peer, "relay stop message: missing type"},
      {"a type it does not know", Hex("0802"), "relay stop message: unknown type"},
      {"a peer ID that is not one", Cat({Hex("0800"), Field(0x12, Field(0x0a, {1, 2, 3}))}), "relay stop message"},
      {"truncated", Hex("08001205"), "relay stop message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = DecodeStopMessage(c.msg);
    if (c.want_error) {
      ASSERT_FALSE(m.has_value());
      EXPECT_TRUE(m.error().Text().starts_with(c.want_error)) << m.error().Text();
      continue;
    }
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->type, StopType::Connect);
    EXPECT_EQ(m->peer, initiator);
  }
  auto limited = DecodeStopMessage(Cat({Hex("0800"), peer, Hex("1a04083c1064")})).value();
  EXPECT_EQ(limited.limit_duration, 60u);
  EXPECT_EQ(limited.limit_data, 100u);
}

TEST(Protocols, ReadsIdentifyAndHopAnswers) {
  // Text arrives as the peer sent it, even when it is not UTF-8.
  auto info = DecodeIdentify(Hex("1a02ff61"
                                 "2a0170"))
                  .value();
  ASSERT_EQ(info.protocols.size(), 1u);
  EXPECT_EQ(info.protocols[0],
            "\xff"
            "a");
  EXPECT_EQ(info.protocol_version, "p");
  EXPECT_FALSE(DecodeIdentify(Hex("0a05")).has_value());
  EXPECT_EQ(DecodeHopStatus(Hex("08022864")).value(), kRelayOk);
  EXPECT_FALSE(DecodeHopStatus(Hex("0802")).has_value());
}

}  // namespace
}  // namespace vx::p2p

#include <gtest/gtest.h>

#include "lib/p2p/multiaddr.h"
#include "lib/p2p/multibase.h"

namespace vx::p2p {
namespace {

TEST(Multiaddr, TextBinaryRoundTrips) {
  struct Case {
    const char* text;
    const char* hex;  // empty: only the text round trip is checked
  } cases[] = {
      {"/ip4/127.0.0.1/tcp/4001", "047f000001060fa1"},
      {"/ip4/1.2.3.4/udp/443/quic-v1", "0401020304910201bbcd03"},
      {"/ip6/::1/tcp/80",
       "29000000000000000000000000000000010600"
       "50"},
      {"/dns/example.com/tcp/443/tls/ws", "350b6578616d706c652e636f6d0601bbc003dd03"},
      {"/dns4/relay.local/tcp/1", ""},
      {"/dns6/relay.local/tcp/1/wss", ""},
      {"/ip4/10.0.0.1/tcp/4001/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N/p2p-circuit/p2p/"
       "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA",
       ""},
      {"/p2p-circuit", "a202"},
      {"/ip4/127.0.0.1/udp/4001/quic-v1/webtransport/certhash/uEiD-_w", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = Multiaddr::Parse(c.text);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(m->ToString(), c.text);
    if (*c.hex) {
      EXPECT_EQ(HexEncode(m->ToBytes()), c.hex);
    }
    auto back = Multiaddr::FromBytes(m->ToBytes());
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->ToString(), c.text);
    EXPECT_EQ(*back, *m);
  }
}

TEST(Multiaddr, Normalises) {
  EXPECT_EQ(Multiaddr::Parse("/ipfs/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N")->ToString(),
            "/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_EQ(Multiaddr::Parse("/p2p/bafzbeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe")->ToString(),
            "/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_EQ(Multiaddr::Parse("/ip6/0:0::1/tcp/1/")->ToString(), "/ip6/::1/tcp/1");
  auto m = Multiaddr::Parse("/ip4/1.2.3.4/tcp/5/p2p/QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N").value();
  ASSERT_NE(m.Find("tcp"), nullptr);
  EXPECT_EQ(m.Find("tcp")->value, "5");
  EXPECT_EQ(m.Find("udp"), nullptr);
}

TEST(Multiaddr, RejectsBadText) {
  struct Case {
    const char* text;
    const char* want;  // part of the error
  } cases[] = {
      {"", "must begin with /"},
      {"ip4/1.2.3.4", "must begin with /"},
      {"/", "empty"},
      {"/ip4/1.2.3.4/foo/3", "unknown protocol \"foo\""},
      {"/ip4/1.2.3", "invalid ip4 address"},
      {"/ip4/1.2.3.4/tcp", "needs a value"},
      {"/ip4/1.2.3.4/tcp/65536", "invalid tcp port"},
      {"/ip4/1.2.3.4/tcp/-1", "invalid tcp port"},
      {"/ip6/1.2.3.4", "invalid ip6 address"},
      {"/p2p/notapeer", "invalid peer ID"},
      {"/dns//tcp/1", "empty dns value"},
  };
  for (const auto& c : cases) {
    auto m = Multiaddr::Parse(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_NE(m.error().Text().find(c.want), std::string::npos) << c.text << ": " << m.error().Text();
  }
}

TEST(Multiaddr, RejectsBadBinary) {
  const char* cases[] = {
      "",            // empty
      "047f0000",    // truncated ip4
      "06",          // tcp without port
      "ff7f",        // unknown code 16383
      "a50305",      // p2p length beyond the end
      "a503020000",  // p2p with an invalid multihash
      "80",          // truncated varint
  };
  for (const char* h : cases) {
    EXPECT_FALSE(Multiaddr::FromBytes(HexDecode(h).value()).has_value()) << h;
  }
}

}  // namespace
}  // namespace vx::p2p

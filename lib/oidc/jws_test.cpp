#include "lib/oidc/jws.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/oidc/test_keys.h"

namespace vx::oidc {
namespace {

TEST(Base64URL, RoundTripAndErrors) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00", 3)}) {
    auto d = Base64URLDecode(Base64URLEncode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  EXPECT_FALSE(Base64URLDecode("a"));
  EXPECT_FALSE(Base64URLDecode("ab!c"));
}

TEST(JWS, VerifiesRSAAndECAndRejectsTampering) {
  std::unique_ptr<testing::Key> rsa(testing::Key::RSA("r1")), ec(testing::Key::EC("e1"));
  nlohmann::json set = {{"keys", {rsa->JWK(), ec->JWK()}}};
  auto keys = ParseJWKS(set.dump());
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  nlohmann::json claims = {{"sub", "alice"}};
  for (auto* k : {rsa.get(), ec.get()}) {
    auto jws = ParseJWS(k->Sign(claims));
    ASSERT_TRUE(jws);
    const JWK& match = k == rsa.get() ? (*keys)[0] : (*keys)[1];
    const JWK& other = k == rsa.get() ? (*keys)[1] : (*keys)[0];
    EXPECT_TRUE(VerifySignature(*jws, match)) << k->alg;
    EXPECT_FALSE(VerifySignature(*jws, other)) << k->alg;
    jws->signing_input += "x";
    EXPECT_FALSE(VerifySignature(*jws, match)) << k->alg;
  }
  EXPECT_FALSE(ParseJWS("a.b"));
  EXPECT_FALSE(ParseJWS("a.b.c.d"));
  auto none = ParseJWS(Base64URLEncode(R"({"alg":"none"})") + "." + Base64URLEncode("{}") + ".");
  ASSERT_TRUE(none);
  EXPECT_FALSE(VerifySignature(*none, (*keys)[0]));
}

TEST(JWKS, MalformedSetsFailAndOddKeysAreSkipped) {
  for (const char* bad : {"", "[]", "{}", R"({"keys":null})", R"({"keys":{}})"}) {
    auto r = ParseJWKS(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "oidc: malformed key set");
  }
  std::unique_ptr<testing::Key> rsa(testing::Key::RSA("r1"));
  auto odd = rsa->JWK();
  odd["kid"] = 7;  // reads as no key id
  auto keys = ParseJWKS(nlohmann::json{{"keys", {5, {{"kty", 7}}, odd}}}.dump());
  ASSERT_TRUE(keys) << keys.error().Text();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].kid, "");
  EXPECT_EQ((*keys)[0].kty, "RSA");
}

}  // namespace
}  // namespace vx::oidc

namespace vx::oidc {
namespace {

TEST(JWS, VerifiesPSSAndEdDSA) {
  std::unique_ptr<testing::Key> ps(testing::Key::PS("p1")), ed(testing::Key::Ed("d1"));
  auto pjwk = ps->JWK();
  pjwk["alg"] = "PS256";
  auto keys = ParseJWKS(nlohmann::json{{"keys", {pjwk, ed->JWK()}}}.dump());
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto* k = i == 0 ? ps.get() : ed.get();
    auto jws = ParseJWS(k->Sign({{"sub", "x"}}));
    ASSERT_TRUE(jws);
    EXPECT_TRUE(VerifySignature(*jws, (*keys)[i])) << k->alg;
    EXPECT_FALSE(VerifySignature(*jws, (*keys)[1 - i])) << k->alg;
    jws->signature[5] ^= 1;
    EXPECT_FALSE(VerifySignature(*jws, (*keys)[i])) << k->alg;
  }
}

}  // namespace
}  // namespace vx::oidc

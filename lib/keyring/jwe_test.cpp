#include "lib/keyring/jwe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/keyring/keyring.h"

namespace vx::keyring::jwe {
namespace {

constexpr int64_t kFast = 1000;  // iterations: tests need no strength

TEST(Base64URL, RoundTripsEveryLength) {
  std::string data;
  for (int i = 0; i < 40; ++i) {
    auto enc = Base64URL(data);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(*FromBase64URL(enc), data);
    data += static_cast<char>(i * 37);
  }
  EXPECT_EQ(Base64URL("\xfb\xff"), "-_8");
  EXPECT_FALSE(FromBase64URL("abcde"));
  EXPECT_FALSE(FromBase64URL("ab+c"));
  EXPECT_FALSE(FromBase64URL("ab=="));
}

TEST(JWE, EncryptsAndDecrypts) {
  for (std::string plain : {std::string(), std::string("x"), std::string(5000, 'z'), std::string("\0\xff", 2)}) {
    auto token = Encrypt(plain, "pass phrase", kFast);
    ASSERT_TRUE(token);
    auto c = Parse(*token);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->count, kFast);
    EXPECT_EQ(c->salt.size(), 16u);
    auto back = DecryptWithPassphrase(*c, "pass phrase");
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, plain);
  }
}

TEST(JWE, HeaderIsStandard) {
  auto token = *Encrypt("{}", "pw", kFast);
  auto h = nlohmann::json::parse(*FromBase64URL(token.substr(0, token.find('.'))));
  EXPECT_EQ(h["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(h["enc"], "A256GCM");
  EXPECT_EQ(h["p2c"], kFast);
  EXPECT_EQ(FromBase64URL(h["p2s"].get<std::string>())->size(), 16u);
  // Two encryptions of the same text share nothing.
  EXPECT_NE(token, *Encrypt("{}", "pw", kFast));
}

TEST(JWE, WrongPassphraseAndTampering) {
  auto token = *Encrypt("secret", "right", kFast);
  auto wrong = DecryptWithPassphrase(*Parse(token), "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(ErrWrongPassphrase));

  // Flip one character of each part after the header: never the plaintext.
  std::vector<size_t> dots;
  for (size_t i = 0; i < token.size(); ++i)
    if (token[i] == '.') dots.push_back(i);
  for (size_t d : dots) {
    std::string t = token;
    size_t at = d + 2;
    t[at] = t[at] == 'A' ? 'B' : 'A';
    auto c = Parse(t);
    if (!c) continue;  // a length changed: refused by the parser
    EXPECT_FALSE(DecryptWithPassphrase(*c, "right")) << "part after byte " << d;
  }
  // The header is authenticated too.
  nlohmann::json h = nlohmann::json::parse(*FromBase64URL(token.substr(0, dots[0])));
  h["kid"] = "x";
  std::string t = Base64URL(h.dump()) + token.substr(dots[0]);
  EXPECT_FALSE(DecryptWithPassphrase(*Parse(t), "right"));
}

TEST(JWE, ParserRefusesMalformedTokens) {
  auto header = [](nlohmann::json h) { return Base64URL(h.dump()); };
  nlohmann::json good = {
      {"alg", "PBES2-HS256+A128KW"}, {"enc", "A256GCM"}, {"p2c", 1000}, {"p2s", Base64URL("saltsalt")}};
  std::string rest = "." + Base64URL(std::string(40, 'k')) + "." + Base64URL(std::string(12, 'i')) + ".." +
                     Base64URL(std::string(16, 't'));
  ASSERT_TRUE(Parse(header(good) + rest));
  auto with = [&](const char* k, nlohmann::json v) {
    auto h = good;
    if (v.is_null()) h.erase(k);
    else h[k] = v;
    return header(h) + rest;
  };
  struct Case {
    std::string token;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {"a.b.c.d", "not a JWE compact token (expected five parts)"},
           {"a.b.c.d.e.f", "not a JWE compact token (expected five parts)"},
           {"!!!!" + rest, "JWE header: invalid base64url character"},
           {Base64URL("not json") + rest, "JWE header is not valid JSON"},
           {Base64URL("[1]") + rest, "JWE header is not a JSON object"},
           {with("alg", "dir"), "unsupported JWE key management (want PBES2-HS256+A128KW)"},
           {with("enc", "A128GCM"), "unsupported JWE content encryption (want A256GCM)"},
           {with("zip", "DEF"), "compressed JWE payloads are not supported"},
           {with("crit", nlohmann::json::array({"exp"})), "JWE critical header parameters are not supported"},
           {with("p2c", nullptr), "JWE header lacks an integer p2c"},
           {with("p2c", "1000"), "JWE header lacks an integer p2c"},
           {with("p2c", 0), "JWE PBES2 iteration count out of range (1 to 10000000)"},
           {with("p2c", 10000001), "JWE PBES2 iteration count out of range (1 to 10000000)"},
           {with("p2s", Base64URL("short")), "JWE header lacks a valid p2s salt"},
           {header(good) + "." + Base64URL("k") + rest.substr(rest.find('.', 1)),
            "JWE encrypted key has the wrong length"},
       }) {
    auto r = Parse(c.token);
    ASSERT_FALSE(r) << c.token;
    EXPECT_EQ(r.error().Text(), c.error) << c.token;
  }
}

}  // namespace
}  // namespace vx::keyring::jwe

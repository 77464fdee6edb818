#include "lib/oidc/jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "lib/base/base64.h"
#include "lib/json/record.h"

namespace vx::oidc {

using json::Field;
using json::kLenient;

constexpr auto FieldsOf(const JOSEHeader*) {
  return std::tuple{Field("alg", &JOSEHeader::alg), Field("kid", &JOSEHeader::kid)};
}

namespace {

// The members of a JSON Web Key the key types below use.
struct KeyFields {
  std::string kid, kty, alg, use;
  std::string n, e;       // RSA
  std::string crv, x, y;  // EC and OKP
};
// The key set itself must be an object with a list of keys.
struct KeySetDocument {
  std::optional<std::vector<nlohmann::json>> keys;
};
constexpr auto FieldsOf(const KeyFields*) {
  return std::tuple{Field("kid", &KeyFields::kid), Field("kty", &KeyFields::kty), Field("alg", &KeyFields::alg),
                    Field("use", &KeyFields::use), Field("n", &KeyFields::n),     Field("e", &KeyFields::e),
                    Field("crv", &KeyFields::crv), Field("x", &KeyFields::x),     Field("y", &KeyFields::y)};
}
constexpr auto FieldsOf(const KeySetDocument*) { return std::tuple{Field("keys", &KeySetDocument::keys)}; }

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::shared_ptr<void> Share(EVP_PKEY* k) {
  return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

EVP_PKEY* FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0) EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

EVP_PKEY* RSAKey(const std::string& n, const std::string& e) {
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* k = nullptr;
  if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e))
    k = FromParams("RSA", bld);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  return k;
}

EVP_PKEY* ECKey(const std::string& crv, const std::string& x, const std::string& y) {
  const char* group = crv == "P-256"   ? "prime256v1"
                      : crv == "P-384" ? "secp384r1"
                      : crv == "P-521" ? "secp521r1"
                                       : nullptr;
  size_t size = crv == "P-256" ? 32 : crv == "P-384" ? 48 : 66;
  if (!group || x.size() != size || y.size() != size) return nullptr;
  std::string point = "\x04" + x + y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* k = nullptr;
  if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
    k = FromParams("EC", bld);
  OSSL_PARAM_BLD_free(bld);
  return k;
}

// ECDSA signatures in JWS are r||s; OpenSSL wants DER.
std::optional<std::string> RawToDER(const std::string& raw) {
  if (raw.empty() || raw.size() % 2) return std::nullopt;
  size_t half = raw.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + half), static_cast<int>(half), nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<std::string> Base64URLDecode(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  Base64Bytes out;
  for (char c : in) {
    int v = Base64DigitValue(c, Base64Alphabet::kEither);
    if (v < 0) return Fail("illegal base64 data");
    out.Add(v);
  }
  if (out.StrayDigit()) return Fail("illegal base64 data");
  return out.Take();
}

std::string Base64URLEncode(std::string_view in) { return vx::Base64URLEncode(in); }

Result<JWS> ParseJWS(std::string_view compact) {
  size_t d1 = compact.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : compact.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      compact.find('.', d2 + 1) != std::string_view::npos)
    return Fail("oidc: malformed jwt: expected three parts");
  JWS jws;
  auto h = Base64URLDecode(compact.substr(0, d1));
  auto p = Base64URLDecode(compact.substr(d1 + 1, d2 - d1 - 1));
  auto s = Base64URLDecode(compact.substr(d2 + 1));
  if (!h || !p || !s) return Fail("oidc: malformed jwt: bad base64");
  auto header = nlohmann::json::parse(*h, nullptr, false);
  jws.payload = nlohmann::json::parse(*p, nullptr, false);
  if (!header.is_object()) return Fail("oidc: malformed jwt: header is not a JSON object");
  json::DecodeInto(header, jws.header, kLenient);
  if (!jws.payload.is_object()) return Fail("oidc: malformed jwt: payload is not a JSON object");
  jws.signing_input = std::string(compact.substr(0, d2));
  jws.signature = std::move(*s);
  return jws;
}

Result<std::vector<JWK>> ParseJWKS(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  KeySetDocument set;
  if (j.is_discarded() || !j.is_object() || json::DecodeInto(j, set) || !set.keys)
    return Fail("oidc: malformed key set");
  std::vector<JWK> out;
  for (const auto& k : *set.keys) {
    if (!k.is_object()) continue;
    KeyFields f;
    json::DecodeInto(k, f, kLenient);
    JWK jwk{f.kid, f.kty, f.alg, f.use, nullptr};
    if (!jwk.use.empty() && jwk.use != "sig") continue;
    EVP_PKEY* pkey = nullptr;
    if (jwk.kty == "RSA") {
      auto n = Base64URLDecode(f.n);
      auto e = Base64URLDecode(f.e);
      if (n && e && !n->empty() && !e->empty()) pkey = RSAKey(*n, *e);
    } else if (jwk.kty == "EC") {
      auto x = Base64URLDecode(f.x);
      auto y = Base64URLDecode(f.y);
      if (x && y) pkey = ECKey(f.crv, *x, *y);
    } else if (jwk.kty == "OKP" && f.crv == "Ed25519") {
      auto x = Base64URLDecode(f.x);
      if (x && x->size() == 32)
        pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(x->data()),
                                           x->size());
    }
    if (!pkey) continue;
    jwk.key = Share(pkey);
    out.push_back(std::move(jwk));
  }
  return out;
}

Status VerifySignature(const JWS& jws, const JWK& key) {
  const std::string& alg = jws.header.alg;
  if (!key.alg.empty() && key.alg != alg) return Fail("oidc: key algorithm does not match the token's");
  const EVP_MD* md = nullptr;
  std::string family;
  if (alg == "RS256" || alg == "PS256" || alg == "ES256") md = EVP_sha256();
  else if (alg == "RS384" || alg == "PS384" || alg == "ES384") md = EVP_sha384();
  else if (alg == "RS512" || alg == "PS512" || alg == "ES512") md = EVP_sha512();
  else if (alg != "EdDSA") return Fail("oidc: unsupported signing algorithm \"" + alg + "\"");
  family = alg.substr(0, 2);
  if ((family == "RS" || family == "PS") && key.kty != "RSA")
    return Fail("oidc: key type does not match the algorithm");
  if (family == "ES" && key.kty != "EC") return Fail("oidc: key type does not match the algorithm");
  if (alg == "EdDSA" && key.kty != "OKP") return Fail("oidc: key type does not match the algorithm");
  auto* pkey = static_cast<EVP_PKEY*>(key.key.get());
  if (family == "ES") {
    // The curve must fit the hash: ES256 with P-256 and so on.
    int bits = EVP_PKEY_get_bits(pkey);
    if ((alg == "ES256" && bits != 256) || (alg == "ES384" && bits != 384) || (alg == "ES512" && bits != 521))
      return Fail("oidc: key curve does not match the algorithm");
  }
  std::string sig = jws.signature;
  if (family == "ES") {
    size_t want = alg == "ES256" ? 64 : alg == "ES384" ? 96 : 132;
    if (sig.size() != want) return Fail("oidc: failed to verify signature");
    auto der = RawToDER(sig);
    if (!der) return Fail("oidc: failed to verify signature");
    sig = *der;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, pkey);
  if (ok == 1 && family == "PS") {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1
             ? 1
             : 0;
  }
  if (ok == 1)
    ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(jws.signing_input.data()), jws.signing_input.size());
  EVP_MD_CTX_free(ctx);
  if (ok != 1) return Fail("oidc: failed to verify signature");
  return Ok();
}

}  // namespace vx::oidc

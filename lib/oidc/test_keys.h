// Test helpers: key generation, JWK export and JWS signing with OpenSSL.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include <nlohmann/json.hpp>

#include "lib/oidc/jws.h"

namespace vx::oidc::testing {

inline std::string BNBytes(const BIGNUM* bn, int width = 0) {
  int n = width ? width : BN_num_bytes(bn);
  std::string out(static_cast<size_t>(n), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

struct Key {
  EVP_PKEY* pkey = nullptr;
  std::string kid, alg;
  ~Key() { EVP_PKEY_free(pkey); }

  static Key* RSA(const std::string& kid) {
    auto* k = new Key;
    k->pkey = EVP_RSA_gen(2048);
    k->kid = kid;
    k->alg = "RS256";
    return k;
  }
  static Key* EC(const std::string& kid) {
    auto* k = new Key;
    k->pkey = EVP_EC_gen("P-256");
    k->kid = kid;
    k->alg = "ES256";
    return k;
  }
  static Key* PS(const std::string& kid) {
    auto* k = RSA(kid);
    k->alg = "PS256";
    return k;
  }
  static Key* Ed(const std::string& kid) {
    auto* k = new Key;
    k->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    k->kid = kid;
    k->alg = "EdDSA";
    return k;
  }
  nlohmann::json JWK() const {
    if (alg == "EdDSA") {
      unsigned char raw[32];
      size_t len = sizeof raw;
      EVP_PKEY_get_raw_public_key(pkey, raw, &len);
      return {{"kty", "OKP"},
              {"crv", "Ed25519"},
              {"kid", kid},
              {"x", Base64URLEncode(std::string(reinterpret_cast<char*>(raw), len))}};
    }
    if (alg == "RS256" || alg == "PS256") {
      BIGNUM *n = nullptr, *e = nullptr;
      EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
      EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
      nlohmann::json j = {{"kty", "RSA"},
                          {"kid", kid},
                          {"use", "sig"},
                          {"alg", alg},
                          {"n", Base64URLEncode(BNBytes(n))},
                          {"e", Base64URLEncode(BNBytes(e))}};
      BN_free(n);
      BN_free(e);
      return j;
    }
    BIGNUM *x = nullptr, *y = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    nlohmann::json j = {{"kty", "EC"},
                        {"kid", kid},
                        {"crv", "P-256"},
                        {"x", Base64URLEncode(BNBytes(x, 32))},
                        {"y", Base64URLEncode(BNBytes(y, 32))}};
    BN_free(x);
    BN_free(y);
    return j;
  }
  std::string Sign(const nlohmann::json& claims) const {
    nlohmann::json header = {{"alg", alg}, {"kid", kid}, {"typ", "JWT"}};
    std::string input = Base64URLEncode(header.dump()) + "." + Base64URLEncode(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, alg == "EdDSA" ? nullptr : EVP_sha256(), nullptr, pkey);
    if (alg == "PS256") {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    if (alg == "ES256") {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
      ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
      sig = BNBytes(ECDSA_SIG_get0_r(es), 32) + BNBytes(ECDSA_SIG_get0_s(es), 32);
      ECDSA_SIG_free(es);
    }
    return input + "." + Base64URLEncode(sig);
  }
};

}  // namespace vx::oidc::testing

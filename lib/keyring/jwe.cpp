#include "lib/keyring/jwe.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "lib/base/base64.h"
#include "lib/base/secure_random.h"
#include "lib/keyring/keyring.h"

namespace vx::keyring::jwe {

namespace {

constexpr size_t kKEKSize = 16;  // A128KW
constexpr size_t kCEKSize = 32;  // A256GCM
constexpr size_t kIVSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kMinSaltSize = 8;
constexpr size_t kSaltSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx NewCtx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string Random(size_t n) { return SecureRandomBytes(n); }

// RFC 3394 AES key wrap with a 128-bit key.
Result<std::string> Wrap(std::string_view kek, std::string_view cek, bool unwrap) {
  auto ctx = NewCtx();
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, U(kek), nullptr, unwrap ? 0 : 1) != 1)
    return Fail("AES key wrap unavailable");
  std::string out(cek.size() + 8, '\0');
  int n = 0, m = 0;
  if (EVP_CipherUpdate(ctx.get(), U(out), &n, U(cek), static_cast<int>(cek.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), U(out) + n, &m) != 1)
    return Fail(unwrap ? Error(ErrWrongPassphrase) : Error("AES key wrap failed"));
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

std::string Base64URL(std::string_view data) { return vx::Base64URLEncode(data); }

Result<std::string> FromBase64URL(std::string_view text) {
  if (text.size() % 4 == 1) return Fail("invalid base64url length");
  Base64Bytes out;
  for (char ch : text) {
    int v = Base64DigitValue(ch, Base64Alphabet::kURL);
    if (v < 0) return Fail("invalid base64url character");
    out.Add(v);
  }
  return out.Take();
}

Result<Compact> Parse(std::string_view token, int64_t max_count) {
  std::array<std::string_view, 5> parts;
  size_t start = 0;
  for (size_t i = 0; i < 5; ++i) {
    size_t dot = token.find('.', start);
    if ((i < 4) != (dot != std::string_view::npos)) return Fail("not a JWE compact token (expected five parts)");
    parts[i] = token.substr(start, i < 4 ? dot - start : std::string_view::npos);
    start = dot + 1;
  }
  Compact c;
  c.protected_b64 = std::string(parts[0]);
  auto header_json = FromBase64URL(parts[0]);
  if (!header_json) return Fail(header_json.error().Wrap("JWE header"));
  nlohmann::json h;
  try {
    h = nlohmann::json::parse(*header_json);
  } catch (const std::exception&) {
    return Fail("JWE header is not valid JSON");
  }
  if (!h.is_object()) return Fail("JWE header is not a JSON object");
  auto str = [&](const char* k) -> std::string {
    auto it = h.find(k);
    return it != h.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (str("alg") != kAlg) return Fail(fmt::format("unsupported JWE key management (want {})", kAlg));
  if (str("enc") != kEnc) return Fail(fmt::format("unsupported JWE content encryption (want {})", kEnc));
  if (h.contains("zip")) return Fail("compressed JWE payloads are not supported");
  if (h.contains("crit")) return Fail("JWE critical header parameters are not supported");
  auto p2c = h.find("p2c");
  if (p2c == h.end() || !p2c->is_number_integer()) return Fail("JWE header lacks an integer p2c");
  c.count = p2c->get<int64_t>();
  if (c.count < 1 || c.count > max_count)
    return Fail(fmt::format("JWE PBES2 iteration count out of range (1 to {})", max_count));
  auto salt = FromBase64URL(str("p2s"));
  if (!salt || salt->size() < kMinSaltSize) return Fail("JWE header lacks a valid p2s salt");
  c.salt = std::move(*salt);

  struct Part {
    std::string_view text;
    std::string* out;
    const char* name;
    size_t want;  // 0: any length
  };
  for (auto p : {Part{parts[1], &c.encrypted_key, "encrypted key", kCEKSize + 8}, Part{parts[2], &c.iv, "IV", kIVSize},
                 Part{parts[3], &c.ciphertext, "ciphertext", 0}, Part{parts[4], &c.tag, "tag", kTagSize}}) {
    auto v = FromBase64URL(p.text);
    if (!v) return Fail(v.error().Wrap(std::string("JWE ") + p.name));
    if (p.want && v->size() != p.want) return Fail(fmt::format("JWE {} has the wrong length", p.name));
    *p.out = std::move(*v);
  }
  return c;
}

std::string DeriveKey(std::string_view passphrase, const Compact& c) {
  std::string salt = std::string(kAlg) + '\0' + c.salt;
  std::string kek(kKEKSize, '\0');
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), U(salt), static_cast<int>(salt.size()),
                        static_cast<int>(c.count), EVP_sha256(), static_cast<int>(kKEKSize), U(kek)) != 1)
    std::abort();  // only fails on allocation failure
  return kek;
}

Result<std::string> Decrypt(const Compact& c, std::string_view kek) {
  auto cek = Wrap(kek, c.encrypted_key, /*unwrap=*/true);
  if (!cek) return Fail(cek.error());
  auto ctx = NewCtx();
  std::string out(c.ciphertext.size(), '\0');
  int n = 0, m = 0;
  bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(c.iv.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(*cek), U(c.iv)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, U(c.protected_b64), static_cast<int>(c.protected_b64.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), U(out), &n, U(c.ciphertext), static_cast<int>(c.ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(c.tag.size()),
                          const_cast<char*>(c.tag.data())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), U(out) + n, &m) == 1;
  OPENSSL_cleanse(cek->data(), cek->size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail("JWE content failed authentication (the file is damaged)");
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Result<std::string> DecryptWithPassphrase(const Compact& c, std::string_view passphrase) {
  std::string kek = DeriveKey(passphrase, c);
  auto out = Decrypt(c, kek);
  OPENSSL_cleanse(kek.data(), kek.size());
  return out;
}

Result<std::string> Encrypt(std::string_view plaintext, std::string_view passphrase, int64_t count) {
  Compact c;
  c.salt = Random(kSaltSize);
  c.count = count;
  nlohmann::ordered_json h;
  h["alg"] = kAlg;
  h["enc"] = kEnc;
  h["p2c"] = count;
  h["p2s"] = Base64URL(c.salt);
  c.protected_b64 = Base64URL(h.dump());
  std::string cek = Random(kCEKSize);
  std::string kek = DeriveKey(passphrase, c);
  auto wrapped = Wrap(kek, cek, /*unwrap=*/false);
  OPENSSL_cleanse(kek.data(), kek.size());
  if (!wrapped) return Fail(wrapped.error());
  c.iv = Random(kIVSize);
  c.ciphertext.assign(plaintext.size(), '\0');
  c.tag.assign(kTagSize, '\0');
  auto ctx = NewCtx();
  int n = 0, m = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIVSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(cek), U(c.iv)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, U(c.protected_b64), static_cast<int>(c.protected_b64.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), U(c.ciphertext), &n, U(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), U(c.ciphertext) + n, &m) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, U(c.tag)) == 1;
  OPENSSL_cleanse(cek.data(), cek.size());
  if (!ok) return Fail("AES-GCM encryption failed");
  return c.protected_b64 + "." + Base64URL(*wrapped) + "." + Base64URL(c.iv) + "." + Base64URL(c.ciphertext) + "." +
         Base64URL(c.tag);
}

}  // namespace vx::keyring::jwe

#include "lib/p2p/crypto.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "lib/p2p/crypto_internal.h"
#include "lib/p2p/libp2p.pb.h"

namespace vx::p2p {
namespace {

// Bounds on RSA keys from remote peers: small ones are weak, huge ones make
// verification a denial-of-service lever.
constexpr int kMinRsaBits = 2048;
constexpr int kMaxRsaBits = 8192;

struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

Result<PkeyPtr> Secp256k1FromCompressed(const Bytes& data) {
  if (data.size() != 33) return Fail("secp256k1 public key must be 33 bytes");
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  if (!bld) return Fail("out of memory");
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, data.data(), data.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  bool ok = params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  if (!ok) return Fail("invalid secp256k1 public key");
  PkeyPtr out(pkey);
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return Fail("invalid secp256k1 public key");
  return out;
}

Result<PkeyPtr> FromSpki(const Bytes& data, int want_type) {
  const unsigned char* p = data.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(data.size()));
  if (!pkey) return Fail("invalid DER public key");
  PkeyPtr out(pkey);
  if (p != data.data() + data.size()) return Fail("trailing bytes after DER public key");
  if (EVP_PKEY_base_id(pkey) != want_type) return Fail("public key of the wrong algorithm");
  if (want_type == EVP_PKEY_RSA) {
    int bits = EVP_PKEY_bits(pkey);
    if (bits < kMinRsaBits || bits > kMaxRsaBits) return Fail("RSA key size out of range");
  }
  return out;
}

Result<Bytes> SignWith(EVP_PKEY* pkey, bool plain, const Bytes& msg) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, plain ? nullptr : EVP_sha256(), nullptr, pkey) != 1)
    return Fail("signing: init failed");
  size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1) return Fail("signing failed");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1) return Fail("signing failed");
  sig.resize(len);
  return sig;
}

}  // namespace

const char* KeyTypeName(KeyType t) {
  switch (t) {
    case KeyType::RSA: return "RSA";
    case KeyType::Ed25519: return "Ed25519";
    case KeyType::Secp256k1: return "Secp256k1";
    case KeyType::ECDSA: return "ECDSA";
  }
  return "unknown";
}

Result<PkeyPtr> ToEvp(KeyType type, const Bytes& data) {
  switch (type) {
    case KeyType::Ed25519: {
      if (data.size() != 32) return Fail("Ed25519 public key must be 32 bytes");
      EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data.data(), data.size());
      if (!k) return Fail("invalid Ed25519 public key");
      return PkeyPtr(k);
    }
    case KeyType::Secp256k1: return Secp256k1FromCompressed(data);
    case KeyType::ECDSA: return FromSpki(data, EVP_PKEY_EC);
    case KeyType::RSA: return FromSpki(data, EVP_PKEY_RSA);
  }
  return Fail("unknown key type");
}

bool VerifyWith(EVP_PKEY* pkey, bool plain, const Bytes& msg, const Bytes& sig) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, plain ? nullptr : EVP_sha256(), nullptr, pkey) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

Bytes SpkiOf(EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(pkey, &der);
  if (len <= 0) return {};
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Result<PublicKey> PublicKey::FromData(KeyType type, Bytes data) {
  auto k = ToEvp(type, data);
  if (!k) return Fail(k.error());
  PublicKey pk;
  pk.type_ = type;
  pk.data_ = std::move(data);
  return pk;
}

Result<PublicKey> PublicKey::Unmarshal(const Bytes& proto) {
  pb::PublicKey m;
  if (!m.ParseFromArray(proto.data(), static_cast<int>(proto.size()))) return Fail("public key: malformed message");
  if (!m.has_type() || m.type() > 3) return Fail("public key: unknown key type");
  if (!m.has_data()) return Fail("public key: missing data");
  auto pk = FromData(static_cast<KeyType>(m.type()), Bytes(m.data().begin(), m.data().end()));
  if (!pk) return Fail(pk.error().Wrap("public key"));
  return pk;
}

Bytes PublicKey::Marshal() const {
  pb::PublicKey m;
  m.set_type(static_cast<uint64_t>(type_));
  m.set_data(std::string(data_.begin(), data_.end()));
  Bytes out(m.ByteSizeLong());
  m.SerializeToArray(out.data(), static_cast<int>(out.size()));
  return out;
}

bool PublicKey::Verify(const Bytes& msg, const Bytes& sig) const {
  auto k = ToEvp(type_, data_);
  if (!k) return false;
  return VerifyWith(k->get(), type_ == KeyType::Ed25519, msg, sig);
}

Result<PrivateKey> PrivateKey::GenerateECDSAP256() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) return Fail("generating ECDSA P-256 key failed");
  PrivateKey out;
  out.impl = std::make_shared<Impl>();
  out.impl->type = KeyType::ECDSA;
  out.impl->pkey = k;
  return out;
}

Result<PrivateKey> PrivateKey::GenerateEd25519() {
  EVP_PKEY* k = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
    return Fail("generating Ed25519 key failed");
  PrivateKey out;
  out.impl = std::make_shared<Impl>();
  out.impl->type = KeyType::Ed25519;
  out.impl->pkey = k;
  return out;
}

Result<PrivateKey> PrivateKey::Unmarshal(const Bytes& proto) {
  pb::PrivateKey m;
  if (!m.ParseFromArray(proto.data(), static_cast<int>(proto.size()))) return Fail("private key: malformed message");
  int type = m.has_type() && m.type() <= 3 ? static_cast<int>(m.type()) : -1;
  Bytes data(m.data().begin(), m.data().end());
  EVP_PKEY* k = nullptr;
  const unsigned char* p = data.data();
  switch (type) {
    case static_cast<int>(KeyType::Ed25519):
      if (data.size() != 64 && data.size() != 96) return Fail("private key: Ed25519 key must be 64 bytes");
      if (data.size() == 96 && !std::equal(data.begin() + 32, data.begin() + 64, data.begin() + 64))
        return Fail("private key: inconsistent Ed25519 key");
      k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, data.data(), 32);
      break;
    case static_cast<int>(KeyType::ECDSA):
      k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(data.size()));
      break;
    case static_cast<int>(KeyType::RSA):
      k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(data.size()));
      break;
    default: return Fail("private key: unsupported key type");
  }
  if (!k) return Fail("private key: invalid key data");
  PrivateKey out;
  out.impl = std::make_shared<Impl>();
  out.impl->type = static_cast<KeyType>(type);
  out.impl->pkey = k;
  if (out.impl->type == KeyType::Ed25519) {
    Bytes pub = out.Public().Raw();
    if (!std::equal(pub.begin(), pub.end(), data.begin() + 32)) return Fail("private key: inconsistent Ed25519 key");
  }
  return out;
}

KeyType PrivateKey::Type() const { return impl ? impl->type : KeyType::Ed25519; }

PublicKey PrivateKey::Public() const {
  if (!impl) return {};
  Bytes data;
  if (impl->type == KeyType::Ed25519) {
    size_t len = 32;
    data.resize(len);
    EVP_PKEY_get_raw_public_key(impl->pkey, data.data(), &len);
    data.resize(len);
  } else {
    data = SpkiOf(impl->pkey);
  }
  auto pk = PublicKey::FromData(impl->type, std::move(data));
  return pk ? *pk : PublicKey{};
}

Result<Bytes> PrivateKey::Sign(const Bytes& msg) const {
  if (!impl) return Fail("signing: no key");
  return SignWith(impl->pkey, impl->type == KeyType::Ed25519, msg);
}

}  // namespace vx::p2p

#include "lib/p2p/tls_cert.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "lib/p2p/crypto_internal.h"

namespace vx::p2p {
namespace {

void AppendDerLength(Bytes& out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
  }
}

// Reads one DER element with the given tag and advances data past it.
Result<std::span<const uint8_t>> ReadDer(std::span<const uint8_t>& data, uint8_t tag) {
  if (data.size() < 2) return Fail("truncated DER element");
  if (data[0] != tag) return Fail("unexpected DER tag");
  size_t len = data[1];
  size_t hdr = 2;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 2 || data.size() < 2 + n) return Fail("invalid DER length");
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[2 + i];
    if (len < 0x80 || (n == 2 && len < 0x100)) return Fail("non-minimal DER length");
    hdr += n;
  }
  if (data.size() - hdr < len) return Fail("truncated DER element");
  auto body = data.subspan(hdr, len);
  data = data.subspan(hdr + len);
  return body;
}

// Extensions a certificate may mark critical that we know how to ignore
// safely: they restrict use of the certificate key, which is ours to judge.
bool Understood(int nid) {
  switch (nid) {
    case NID_basic_constraints:
    case NID_key_usage:
    case NID_ext_key_usage:
    case NID_subject_key_identifier:
    case NID_authority_key_identifier:
    case NID_subject_alt_name: return true;
    default: return false;
  }
}

}  // namespace

Bytes EncodeSignedKey(const Bytes& public_key, const Bytes& signature) {
  Bytes body;
  body.push_back(0x04);
  AppendDerLength(body, public_key.size());
  body.insert(body.end(), public_key.begin(), public_key.end());
  body.push_back(0x04);
  AppendDerLength(body, signature.size());
  body.insert(body.end(), signature.begin(), signature.end());
  Bytes out{0x30};
  AppendDerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<std::pair<Bytes, Bytes>> DecodeSignedKey(std::span<const uint8_t> der) {
  auto seq = ReadDer(der, 0x30);
  if (!seq) return Fail(seq.error().Wrap("libp2p key extension"));
  if (!der.empty()) return Fail("libp2p key extension: trailing data");
  auto body = *seq;
  auto key = ReadDer(body, 0x04);
  if (!key) return Fail(key.error().Wrap("libp2p key extension"));
  auto sig = ReadDer(body, 0x04);
  if (!sig) return Fail(sig.error().Wrap("libp2p key extension"));
  if (!body.empty()) return Fail("libp2p key extension: trailing data");
  return std::make_pair(Bytes(key->begin(), key->end()), Bytes(sig->begin(), sig->end()));
}

Result<TlsCertificate> MakeTlsCertificate(const PrivateKey& host_key) {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return Fail("tls: generating certificate key failed");
  Bytes spki = SpkiOf(key.get());
  Bytes msg(kTlsSignaturePrefix, kTlsSignaturePrefix + std::strlen(kTlsSignaturePrefix));
  msg.insert(msg.end(), spki.begin(), spki.end());
  auto sig = host_key.Sign(msg);
  if (!sig) return Fail(sig.error().Wrap("tls: signing certificate key"));
  Bytes ext_der = EncodeSignedKey(host_key.Public().Marshal(), *sig);

  std::shared_ptr<X509> x(X509_new(), X509_free);
  if (!x) return Fail("tls: out of memory");
  X509_set_version(x.get(), 2);
  uint8_t serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail("tls: no random bytes for the certificate serial number");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  // Valid from an hour ago (clock skew) for a hundred years, like other stacks.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_time_adj_ex(X509_getm_notAfter(x.get()), 365 * 100, 0, nullptr);
  X509_NAME* name = X509_get_subject_name(x.get());
  std::string sn = std::to_string(serial[1] * 256 + serial[2]);
  X509_NAME_add_entry_by_txt(name, "serialNumber", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(sn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());

  ASN1_OBJECT* oid = OBJ_txt2obj(kLibp2pExtensionOid, 1);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, ext_der.data(), static_cast<int>(ext_der.size()));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, os);
  ASN1_OBJECT_free(oid);
  ASN1_OCTET_STRING_free(os);
  // The only extension, so it is the first: some stacks read only the first.
  bool added = ext && X509_add_ext(x.get(), ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!added) return Fail("tls: adding the libp2p extension failed");
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return Fail("tls: signing certificate failed");
  return TlsCertificate{key, x};
}

Result<PublicKey> VerifyTlsCertificate(X509* cert) {
  if (!cert) return Fail("tls: no certificate");
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0) return Fail("tls: certificate not yet valid");
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) return Fail("tls: certificate expired");
  const ASN1_BIT_STRING *iuid = nullptr, *suid = nullptr;
  X509_get0_uids(cert, &iuid, &suid);
  if (iuid || suid) return Fail("tls: certificate carries unique identifiers");
  EVP_PKEY* cert_key = X509_get0_pubkey(cert);
  if (!cert_key) return Fail("tls: certificate without a usable public key");
  if (X509_verify(cert, cert_key) != 1) return Fail("tls: invalid certificate self-signature");

  ASN1_OBJECT* want = OBJ_txt2obj(kLibp2pExtensionOid, 1);
  const ASN1_OCTET_STRING* data = nullptr;
  bool unknown_critical = false, duplicate = false;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* e = X509_get_ext(cert, i);
    ASN1_OBJECT* obj = X509_EXTENSION_get_object(e);
    if (OBJ_cmp(obj, want) == 0) {
      if (data) duplicate = true;
      data = X509_EXTENSION_get_data(e);
    } else if (X509_EXTENSION_get_critical(e) && !Understood(OBJ_obj2nid(obj))) {
      unknown_critical = true;
    }
  }
  ASN1_OBJECT_free(want);
  if (unknown_critical) return Fail("tls: certificate has an unknown critical extension");
  if (duplicate) return Fail("tls: certificate has two libp2p extensions");
  if (!data) return Fail("tls: certificate lacks the libp2p public key extension");
  auto signed_key = DecodeSignedKey(
      std::span<const uint8_t>(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data))));
  if (!signed_key) return Fail(signed_key.error().Wrap("tls"));
  auto host_key = PublicKey::Unmarshal(signed_key->first);
  if (!host_key) return Fail(host_key.error().Wrap("tls: certificate host key"));
  Bytes spki = SpkiOf(cert_key);
  Bytes msg(kTlsSignaturePrefix, kTlsSignaturePrefix + std::strlen(kTlsSignaturePrefix));
  msg.insert(msg.end(), spki.begin(), spki.end());
  if (!host_key->Verify(msg, signed_key->second)) return Fail("tls: invalid signature of the certificate key");
  return host_key;
}

}  // namespace vx::p2p

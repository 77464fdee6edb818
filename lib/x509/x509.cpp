#include "lib/x509/x509.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <ctime>

#include "lib/base/base64.h"

namespace vx::x509 {

void KeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CertDeleter::operator()(X509* c) const { X509_free(c); }

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

// The most recent OpenSSL error as text, clearing the queue.
std::string OpenSSLError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return what + ": " + buf.data();
}

std::string BioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Result<PrivateKey> GenerateP256Key() {
  PrivateKey key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSSLError("generating P-256 key"));
  return key;
}

Result<std::string> ECPrivateKeyPEM(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey_traditional(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSSLError("encoding private key"));
  }
  return BioText(out.get());
}

Result<std::string> PKCS8PrivateKeyPEM(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSSLError("encoding private key"));
  }
  return BioText(out.get());
}

namespace {

// DER length octets.
void AppendLength(std::string& out, size_t n) {
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n <= 0xff) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
}

std::string Tlv(char tag, std::string_view content) {
  std::string out(1, tag);
  AppendLength(out, content.size());
  out += content;
  return out;
}

}  // namespace

// The request has one fixed shape (P-256 key, empty subject, no
// attributes), so its DER is written directly: OpenSSL's X509_REQ path sets
// up a generic key decoder that costs more than the rest of the issuance,
// and this runs before every kubectl command.
Result<std::string> CreateCSR(EVP_PKEY* key) {
  unsigned char point[65];
  size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &point_len) != 1 ||
      point_len != sizeof point || point[0] != 0x04) {
    return Fail(OpenSSLError("reading public key"));
  }
  // AlgorithmIdentifier { id-ecPublicKey, prime256v1 }
  static constexpr char kECP256[] =
      "\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07";
  // AlgorithmIdentifier { ecdsa-with-SHA256 }
  static constexpr char kECDSAWithSHA256[] = "\x30\x0a\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02";
  std::string spki =
      Tlv('\x30', std::string(kECP256, sizeof kECP256 - 1) +
                      Tlv('\x03', std::string(1, '\0') + std::string(reinterpret_cast<char*>(point), point_len)));
  // CertificationRequestInfo { version 0, subject (empty Name), subjectPKInfo, attributes [0] {} }
  std::string info = Tlv('\x30', std::string("\x02\x01\x00\x30\x00", 5) + spki + std::string("\xa0\x00", 2));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t sig_len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &sig_len, reinterpret_cast<const unsigned char*>(info.data()), info.size()) !=
          1) {
    return Fail(OpenSSLError("signing certificate request"));
  }
  std::string sig(sig_len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                     reinterpret_cast<const unsigned char*>(info.data()), info.size()) != 1) {
    return Fail(OpenSSLError("signing certificate request"));
  }
  sig.resize(sig_len);
  return Tlv('\x30', info + std::string(kECDSAWithSHA256, sizeof kECDSAWithSHA256 - 1) +
                         Tlv('\x03', std::string(1, '\0') + sig));
}

Result<Certificate> ParseFirstCertificatePEM(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return Fail(OpenSSLError("reading certificate"));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Fail("failed to decode PEM block containing certificate");
  }
  const unsigned char* p = data;
  Certificate cert(d2i_X509(nullptr, &p, len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!cert) return Fail(OpenSSLError("failed to parse certificate"));
  return cert;
}

Result<std::chrono::system_clock::time_point> NotAfter(X509* cert) {
  struct tm t {};
  const ASN1_TIME* end = X509_get0_notAfter(cert);
  if (end == nullptr || ASN1_TIME_to_tm(end, &t) != 1) return Fail(OpenSSLError("reading the certificate's expiry"));
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

Result<std::chrono::system_clock::time_point> NotBefore(X509* cert) {
  struct tm t {};
  const ASN1_TIME* start = X509_get0_notBefore(cert);
  if (start == nullptr || ASN1_TIME_to_tm(start, &t) != 1) return Fail(OpenSSLError("reading the certificate's start"));
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

std::string SubjectCommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int i = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
  if (i < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return "";
  std::string out(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  return out;
}

Result<std::string> CertificatePEM(X509* cert) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return Fail(OpenSSLError("encoding certificate"));
  return BioText(out.get());
}

Result<std::string> CertificateText(X509* cert) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || X509_print(out.get(), cert) != 1) return Fail(OpenSSLError("printing certificate"));
  return BioText(out.get());
}

std::string Base64Encode(std::string_view data) { return vx::Base64Encode(data); }

Result<std::string> Base64Decode(std::string_view text) {
  auto is_alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  if (text.size() % 4 != 0)
    return Fail("illegal base64 data: length " + std::to_string(text.size()) + " is not a multiple of 4");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (!is_alpha(text[i])) return Fail("illegal base64 data at input byte " + std::to_string(i));
  }
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return Fail("illegal base64 data");
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace vx::x509

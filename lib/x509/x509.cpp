#include "lib/x509/x509.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>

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

Result<std::string> CreateCSR(EVP_PKEY* key) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
  if (!req) return Fail(OpenSSLError("creating certificate request"));
  // Version 1 (encoded 0), empty subject: the service names the holder.
  if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_pubkey(req.get(), key) != 1 ||
      X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0) {
    return Fail(OpenSSLError("signing certificate request"));
  }
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return Fail(OpenSSLError("encoding certificate request"));
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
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

std::string Base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  auto is_alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length " + std::to_string(text.size()) + " is not a multiple of 4");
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

#include "lib/x509/x509.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

namespace vx::x509 {
namespace {

TEST(Base64, RoundTripsAndRejectsInvalidText) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  for (const char* bad : {"aGVsbG8", "aGVs*G8=", "aGVsbG8=\n", "a===", "=abc", "aG=sbG8="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(CSR, FreshKeyEmptySubjectSignedWithSHA256) {
  auto k1 = GenerateP256Key();
  auto k2 = GenerateP256Key();
  ASSERT_TRUE(k1 && k2);
  auto pem1 = ECPrivateKeyPEM(k1->get());
  auto pem2 = ECPrivateKeyPEM(k2->get());
  ASSERT_TRUE(pem1 && pem2);
  EXPECT_EQ(pem1->rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
  EXPECT_NE(*pem1, *pem2);

  auto der = CreateCSR(k1->get());
  ASSERT_TRUE(der);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req)), 0);
  EXPECT_EQ(X509_REQ_get_attr_count(req), 0);
  EXPECT_EQ(X509_REQ_verify(req, k1->get()), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(req), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_REQ_get_version(req), 0);
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(pub, k1->get()), 1);
  // Canonical DER: OpenSSL writes back exactly what it read.
  unsigned char* again = nullptr;
  int n = i2d_X509_REQ(req, &again);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), static_cast<size_t>(n)), *der);
  OPENSSL_free(again);
  X509_REQ_free(req);
}

TEST(PKCS8, SameKeyAsTheSEC1Block) {
  auto k = GenerateP256Key();
  ASSERT_TRUE(k);
  auto pem = PKCS8PrivateKeyPEM(k->get());
  ASSERT_TRUE(pem);
  EXPECT_EQ(pem->rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  BIO* in = BIO_new_mem_buf(pem->data(), int(pem->size()));
  EVP_PKEY* back = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back, k->get()), 1);
  EVP_PKEY_free(back);
}

TEST(Certificate, ParseFailuresAreErrors) {
  EXPECT_FALSE(ParseFirstCertificatePEM("no pem here"));
  EXPECT_FALSE(ParseFirstCertificatePEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

}  // namespace
}  // namespace vx::x509

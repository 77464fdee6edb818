#include "pkg/clientcert/issue.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vx::clientcert {
namespace {

// A signer that checks the request and answers with a self-made certificate
// over the request's key.
Result<std::string> SignLocally(const std::string& csr_b64, std::string* subject_seen) {
  auto der = x509::Base64Decode(csr_b64);
  if (!der) return Fail(der.error());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der->size()));
  if (!req) return Fail("bad request");
  char* subject = X509_NAME_oneline(X509_REQ_get_subject_name(req), nullptr, 0);
  *subject_seen = subject;
  OPENSSL_free(subject);
  EVP_PKEY* pub = X509_REQ_get_pubkey(req);
  auto ca_key = x509::GenerateP256Key();
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test ca"), -1, -1, 0);
  X509_set_pubkey(cert, pub);
  X509_sign(cert, ca_key->get(), EVP_sha256());
  auto pem = x509::CertificatePEM(cert);
  X509_free(cert);
  EVP_PKEY_free(pub);
  X509_REQ_free(req);
  return x509::Base64Encode(*pem);
}

TEST(Issue, FreshKeyAndCertificatePerCall) {
  std::string subject = "unset";
  auto sign = [&](const std::string& csr) { return SignLocally(csr, &subject); };
  auto a = Issue(sign);
  auto b = Issue(sign);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(subject, "");  // an empty subject prints as nothing
  EXPECT_NE(a->key_pem, b->key_pem);
  EXPECT_NE(a->cert_pem, b->cert_pem);
  EXPECT_EQ(a->cert_pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  // The certificate holds the issued key's public half.
  auto cert = x509::ParseFirstCertificatePEM(a->cert_pem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_private_key(cert->get(), a->key.get()), 1);
  auto text = x509::CertificateText(cert->get());
  ASSERT_TRUE(text);
  for (const char* field : {"Version:", "Serial Number:", "Signature Algorithm: ecdsa-with-SHA256",
                            "Issuer: CN=test ca", "Validity", "Subject:", "Public Key Algorithm: id-ecPublicKey"}) {
    EXPECT_NE(text->find(field), std::string::npos) << field;
  }
}

TEST(Issue, ServiceFailuresAndInvalidBase64FailCleanly) {
  auto refused = Issue([](const std::string&) -> Result<std::string> { return Fail("API said no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "API said no");
  auto garbled = Issue([](const std::string&) -> Result<std::string> { return std::string("not*base64"); });
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().Text().rfind("decoding certificate: illegal base64 data", 0), 0u) << garbled.error().Text();
  auto ca = DecodeCertificateAuthority("%%%%");
  ASSERT_FALSE(ca);
  EXPECT_EQ(ca.error().Text().rfind("decoding certificate authority: illegal base64 data", 0), 0u);
  EXPECT_EQ(*DecodeCertificateAuthority("Q0E="), "CA");
}

}  // namespace
}  // namespace vx::clientcert

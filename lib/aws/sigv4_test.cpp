#include "lib/aws/sigv4.h"

#include <gtest/gtest.h>

#include "lib/aws/timeutil.h"

namespace vx::aws {
namespace {

const Credentials kSuiteCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", std::nullopt, "test"};

SigningParams SuiteParams() {
  SigningParams p;
  p.service = "service";
  p.region = "us-east-1";
  p.time = *ParseIsoTime("2015-08-30T12:36:00Z");
  return p;
}

TEST(SigV4, VanillaGetMatchesTheSuite) {
  http::Request req;
  req.url = "https://example.amazonaws.com/";
  auto parts = SignRequest(req, kSuiteCreds, SuiteParams());
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(req.headers.Get("authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, SessionTokenIsSignedAndSent) {
  Credentials c = kSuiteCreds;
  c.session_token = "TOKEN";
  http::Request req;
  req.url = "https://example.amazonaws.com/";
  auto parts = SignRequest(req, c, SuiteParams());
  ASSERT_TRUE(parts);
  EXPECT_EQ(req.headers.Get("x-amz-security-token"), "TOKEN");
  EXPECT_EQ(parts->signed_headers, "host;x-amz-date;x-amz-security-token");
}

// The presigned URL example of the S3 documentation.
TEST(SigV4, PresignedGetMatchesTheS3Example) {
  Credentials c{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", std::nullopt, "test"};
  SigningParams p;
  p.service = "s3";
  p.region = "us-east-1";
  p.time = *ParseIsoTime("2013-05-24T00:00:00Z");
  p.s3_path = true;
  http::Request req;
  req.url = "https://examplebucket.s3.amazonaws.com/test.txt";
  auto url = PresignUrl(req, c, p, std::chrono::seconds(86400));
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_NE(url->find("X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"),
            std::string::npos)
      << *url;
}

TEST(SigV4, RefusesMissingPieces) {
  http::Request req;
  req.url = "https://example.amazonaws.com/";
  EXPECT_FALSE(SignRequest(req, Credentials{}, SuiteParams()));
  SigningParams p = SuiteParams();
  p.region.clear();
  EXPECT_FALSE(SignRequest(req, kSuiteCreds, p));
  EXPECT_FALSE(PresignUrl(req, kSuiteCreds, SuiteParams(), std::chrono::seconds(0)));
  EXPECT_FALSE(PresignUrl(req, kSuiteCreds, SuiteParams(), std::chrono::seconds(8 * 86400)));
}

}  // namespace
}  // namespace vx::aws

// AWS Signature Version 4: signed headers and presigned query URLs.
#pragma once

#include <chrono>
#include <string>

#include "lib/aws/credentials.h"
#include "lib/aws/http.h"

namespace vx::aws {

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct SigningParams {
  std::string service{};  // signing name: "cloudformation", "s3", "sso" ...
  std::string region{};
  std::chrono::system_clock::time_point time{};
  // S3 signs the path exactly as sent; every other service signs it
  // normalised and encoded once more.
  bool s3_path = false;
  // Hex SHA-256 of the body or "UNSIGNED-PAYLOAD"; empty: hash req.body.
  std::string payload_hash{};
  // Send the payload hash as x-amz-content-sha256 (S3 requires it).
  bool content_sha256_header = false;
};

// The pieces of a signature, exposed for tests and debugging (never logged).
struct SigningParts {
  std::string canonical_request{};
  std::string string_to_sign{};
  std::string signed_headers{};
  std::string signature{};
};

// Adds X-Amz-Date, X-Amz-Security-Token (with a session token), the payload
// hash header when asked, and Authorization to req.
Result<SigningParts> SignRequest(http::Request& req, const Credentials& creds, const SigningParams& p);

// A presigned URL for req (method, url, headers to sign besides host),
// valid for `expires` (1 s to 7 days).
Result<std::string> PresignUrl(const http::Request& req, const Credentials& creds, const SigningParams& p,
                               std::chrono::seconds expires, SigningParts* parts = nullptr);

// "20150830T123600Z"
std::string AmzDate(std::chrono::system_clock::time_point t);

}  // namespace vx::aws

// Amazon S3: the object operations the bootstrap copy uses, and presigned
// GET addresses. Virtual-hosted addressing by default; path style for
// custom endpoints, bucket names that cannot be host names, or when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/aws/client.h"

namespace vx::aws::s3 {

struct HeadObjectInput {
  std::string Bucket{};
  std::string Key{};
};
struct HeadObjectOutput {
  int64_t ContentLength = 0;
  std::string ETag{};
  std::string ContentType{};
  std::string LastModified{};
  std::string VersionId{};
};

struct PutObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::string Body{};      // used when FilePath is empty
  std::string FilePath{};  // streamed from this file when set
  std::string ContentType{};
};
struct PutObjectOutput {
  std::string ETag{};
  std::string VersionId{};
  std::string RequestId{};
};

struct GetObjectInput {
  std::string Bucket{};
  std::string Key{};
};
struct GetObjectOutput {
  int64_t ContentLength = 0;
  std::string ETag{};
  std::string ContentType{};
  std::string Body{};  // GetObject only; GetObjectToFile leaves it empty
};

struct PresignGetObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::chrono::seconds Expires{3600};
};

struct ClientOptions {
  bool UsePathStyle = false;
};

class Client {
 public:
  explicit Client(const Config& cfg, ClientOptions opts = {}) : c_(cfg, services::kS3), opts_(opts) {}

  // A missing object fails with status 404 (IsNotFound).
  Result<HeadObjectOutput> HeadObject(const Context& ctx, const HeadObjectInput& in) const;
  Result<PutObjectOutput> PutObject(const Context& ctx, const PutObjectInput& in) const;
  Result<GetObjectOutput> GetObject(const Context& ctx, const GetObjectInput& in) const;
  // Streams the object into `path`, written atomically: a failure leaves
  // an existing file as it was.
  Result<GetObjectOutput> GetObjectToFile(const Context& ctx, const GetObjectInput& in, const std::string& path) const;
  // A presigned GET address (no request is sent). Holds a signature:
  // print it for the user, never log it.
  Result<std::string> PresignGetObject(const Context& ctx, const PresignGetObjectInput& in) const;

  // The address of an object without signature (bucket and region in the
  // host name unless path style applies).
  Result<std::string> ObjectUrl(const std::string& bucket, const std::string& key) const;

 private:
  ServiceClient c_;
  ClientOptions opts_;
};

// True for a 404 answer (HeadObject's NotFound, GetObject's NoSuchKey).
bool IsNotFound(const Error& e);
// Bucket names usable as a host label (virtual-hosted style).
bool IsDnsCompatibleBucket(const std::string& bucket);
// "https://BUCKET.s3.REGION.amazonaws.com/KEY"
std::string VirtualHostedUrl(const std::string& bucket, const std::string& region, const std::string& key);

}  // namespace vx::aws::s3

#include "lib/aws/s3.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "lib/aws/crypto.h"
#include "lib/aws/endpoints.h"
#include "lib/aws/protocol.h"
#include "lib/aws/sigv4.h"
#include "lib/aws/uri.h"
#include "lib/base/secure_random.h"
#include "lib/http/url.h"

namespace vx::aws::s3 {

namespace {

Result<http::Response> Call(const ServiceClient& c, const Context& ctx, http::Request req, const char* op,
                            std::string payload_hash, BodySink* sink = nullptr, std::string body_file = "") {
  CallOptions opts;
  opts.body_file = std::move(body_file);
  opts.operation = op;
  opts.s3 = true;
  opts.payload_hash = std::move(payload_hash);
  opts.content_sha256_header = true;
  opts.sink = sink;
  opts.parse_error = ParseXmlError;
  return c.Call(ctx, std::move(req), opts);
}

int64_t ContentLength(const http::Response& r) {
  std::string v = r.headers.Get("content-length");
  return v.empty() ? 0 : std::atoll(v.c_str());
}

// Writes into a temporary file beside the target; Commit renames it. The
// temporary file has a name nobody can guess and is created afresh, never
// opened through a link or over an existing file.
class FileSink : public BodySink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  ~FileSink() override {
    if (f_) std::fclose(f_);
    if (!committed_ && !tmp_.empty()) std::remove(tmp_.c_str());
  }
  Status Begin() override {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    if (!tmp_.empty()) std::remove(tmp_.c_str());
    uint64_t n = 0;
    FillSecureRandom(&n, sizeof n);
    tmp_ = path_ + ".tmp-" + std::to_string(n);
    int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Fail("creating " + tmp_ + ": " + std::strerror(errno));
    f_ = ::fdopen(fd, "wb");
    if (!f_) {
      ::close(fd);
      return Fail("creating " + tmp_ + ": " + std::strerror(errno));
    }
    return Ok();
  }
  Status Write(std::string_view chunk) override {
    if (std::fwrite(chunk.data(), 1, chunk.size(), f_) != chunk.size())
      return Fail("writing " + tmp_ + ": " + std::strerror(errno));
    return Ok();
  }
  Status Commit() {
    if (!f_) {
      if (auto st = Begin(); !st) return st;
    }
    bool ok = std::fflush(f_) == 0 && fsync(fileno(f_)) == 0;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    if (!ok) return Fail("writing " + tmp_ + ": " + std::strerror(errno));
    if (std::rename(tmp_.c_str(), path_.c_str()) != 0)
      return Fail("renaming to " + path_ + ": " + std::strerror(errno));
    committed_ = true;
    return Ok();
  }

 private:
  std::string path_, tmp_;
  FILE* f_ = nullptr;
  bool committed_ = false;
};

}  // namespace

namespace {
// An IPv4 or IPv6 address rather than a name: no virtual hosts there.
bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}
}  // namespace

bool IsDnsCompatibleBucket(const std::string& b) {
  if (b.size() < 3 || b.size() > 63) return false;
  if (b.find("..") != std::string::npos || b.find(".-") != std::string::npos || b.find("-.") != std::string::npos)
    return false;
  for (char c : b)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
          c == '.'))
      return false;
  return b.front() != '-' && b.front() != '.' && b.back() != '-' && b.back() != '.';
}

std::string VirtualHostedUrl(const std::string& bucket, const std::string& region, const std::string& key) {
  return "https://" + bucket + ".s3." + region + "." + std::string(PartitionOf(region).dns) + "/" +
         UriEncode(key, false);
}

bool IsNotFound(const Error& e) {
  const ApiError* a = FindApiError(e);
  return a && (a->status == 404 || a->code == "NoSuchKey" || a->code == "NotFound");
}

Result<std::string> Client::ObjectUrl(const std::string& bucket, const std::string& key) const {
  if (bucket.empty()) return Fail("S3: missing bucket name");
  auto ep = c_.endpoint();
  if (!ep) return Fail(ep.error());
  auto u = http::ParseURL(ep->url);
  if (!u) return Fail(u.error());
  const std::string& style = c_.config().s3_addressing_style;
  bool path_style = opts_.UsePathStyle || style == "path" || !IsDnsCompatibleBucket(bucket) ||
                    (bucket.find('.') != std::string::npos && u->scheme == "https") || IsIpAddress(u->host) ||
                    (ep->custom && style != "virtual");
  std::string base = u->path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string enc_key = UriEncode(key, false);
  if (path_style) {
    u->path = base + "/" + UriEncode(bucket) + "/" + enc_key;
  } else {
    u->host = bucket + "." + u->host;
    u->path = base + "/" + enc_key;
  }
  u->raw_query.clear();
  u->fragment.clear();
  return u->String();
}

Result<HeadObjectOutput> Client::HeadObject(const Context& ctx, const HeadObjectInput& in) const {
  auto url = ObjectUrl(in.Bucket, in.Key);
  if (!url) return Fail(url.error());
  http::Request req;
  req.method = "HEAD";
  req.url = *url;
  auto resp = Call(c_, ctx, std::move(req), "HeadObject", Sha256Hex(""));
  if (!resp) return Fail(resp.error());
  return HeadObjectOutput{ContentLength(*resp), resp->headers.Get("etag"), resp->headers.Get("content-type"),
                          resp->headers.Get("last-modified"), resp->headers.Get("x-amz-version-id")};
}

Result<PutObjectOutput> Client::PutObject(const Context& ctx, const PutObjectInput& in) const {
  auto url = ObjectUrl(in.Bucket, in.Key);
  if (!url) return Fail(url.error());
  http::Request req;
  req.method = "PUT";
  req.url = *url;
  std::string hash;
  if (!in.FilePath.empty()) {
    auto h = Sha256FileHex(in.FilePath);
    if (!h) return Fail(h.error());
    hash = *h;
  } else {
    req.body = in.Body;
    hash = Sha256Hex(in.Body);
  }
  if (!in.ContentType.empty()) req.headers.Set("Content-Type", in.ContentType);
  auto resp = Call(c_, ctx, std::move(req), "PutObject", hash, nullptr, in.FilePath);
  if (!resp) return Fail(resp.error());
  return PutObjectOutput{resp->headers.Get("etag"), resp->headers.Get("x-amz-version-id"),
                         resp->headers.Get("x-amz-request-id")};
}

Result<GetObjectOutput> Client::GetObject(const Context& ctx, const GetObjectInput& in) const {
  auto url = ObjectUrl(in.Bucket, in.Key);
  if (!url) return Fail(url.error());
  http::Request req;
  req.url = *url;
  auto resp = Call(c_, ctx, std::move(req), "GetObject", Sha256Hex(""));
  if (!resp) return Fail(resp.error());
  return GetObjectOutput{ContentLength(*resp), resp->headers.Get("etag"), resp->headers.Get("content-type"),
                         std::move(resp->body)};
}

Result<GetObjectOutput> Client::GetObjectToFile(const Context& ctx, const GetObjectInput& in,
                                                const std::string& path) const {
  auto url = ObjectUrl(in.Bucket, in.Key);
  if (!url) return Fail(url.error());
  http::Request req;
  req.url = *url;
  FileSink sink(path);
  auto resp = Call(c_, ctx, std::move(req), "GetObject", Sha256Hex(""), &sink);
  if (!resp) return Fail(resp.error());
  if (auto st = sink.Commit(); !st) return Fail(st.error());
  return GetObjectOutput{ContentLength(*resp), resp->headers.Get("etag"), resp->headers.Get("content-type"), ""};
}

Result<std::string> Client::PresignGetObject(const Context& ctx, const PresignGetObjectInput& in) const {
  auto url = ObjectUrl(in.Bucket, in.Key);
  if (!url) return Fail(url.error());
  auto creds = c_.config().RetrieveCredentials(ctx);
  if (!creds) return Fail(creds.error());
  if (c_.config().region.empty()) return Fail("missing AWS region: set AWS_REGION or the region of the AWS profile");
  http::Request req;
  req.url = *url;
  SigningParams p;
  p.service = "s3";
  p.region = c_.config().region;
  p.time = c_.config().clock->Now();
  p.s3_path = true;
  return PresignUrl(req, *creds, p, in.Expires);
}

}  // namespace vx::aws::s3

#include "oss/registry/bootstrapper/bootstrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "internal/build/build.h"
#include "lib/aws/client.h"
#include "lib/aws/sts.h"
#include "lib/base/files.h"
#include "lib/base/retry.h"
#include "lib/http/client.h"
#include "lib/http/url.h"
#include "lib/prompt/prompt.h"
#include "pesk/ansi/ansi.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::bootstrapper {

namespace {

namespace deployer = stackdeploy::deployer;

std::string StatusLine(int code) {
  static const std::map<int, const char*> reasons = {{200, "OK"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {307, "Temporary Redirect"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"}};
  auto it = reasons.find(code);
  return it == reasons.end() ? std::to_string(code) : fmt::format("{} {}", code, it->second);
}

// A temporary file that is removed when it goes out of scope.
class TempFile {
 public:
  static Result<TempFile> Create(const std::string& prefix) {
    std::string dir = Getenv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string tmpl = dir + "/" + prefix + "XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Fail(fmt::format("creating temporary file: {}", std::strerror(errno)));
    return TempFile(fd, tmpl);
  }
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    o.fd_ = -1;
    o.path_.clear();
  }
  ~TempFile() {
    Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Status Close() {
    if (fd_ >= 0 && ::close(fd_) != 0) {
      fd_ = -1;
      return Fail(fmt::format("closing {}: {}", path_, std::strerror(errno)));
    }
    fd_ = -1;
    return Ok();
  }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("writing download: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The spinner runs for the lifetime of this guard, so every return stops it.
class SpinnerGuard {
 public:
  // Green frames; the text brings its own leading blank.
  explicit SpinnerGuard(std::string text)
      : s_(std::move(text),
           {.frame_colour = *pesk::NoColor() ? "" : pesk::ansi::ColorCode("green"), .separator = false}) {
    s_.Start();
  }
  ~SpinnerGuard() { s_.Stop(); }

 private:
  prompt::Spinner s_;
};

}  // namespace

std::chrono::milliseconds FibonacciWait(int n, std::chrono::milliseconds base) {
  int64_t a = 1, b = 1;
  for (int i = 0; i < n; ++i) {
    int64_t t = a + b;
    a = b;
    b = t;
  }
  return base * b;
}

std::string RegistryKeyPrefix() {
  auto u = http::ParseURL(build::DefaultProviderRegistryURL());
  return u ? u->host : std::string("registry");
}

std::string RegistryBucketURL() {
  if (auto u = Getenv("VELMORA_PROVIDER_REGISTRY_S3_URL"); !u.empty()) return u;
  return fmt::format("https://{}.s3.amazonaws.com", build::DefaultProviderRegistryBucket());
}

std::string RegistryKey(const registry::Provider& p, const std::string& file) {
  return p.publisher + "/" + p.name + "/" + p.version + "/" + file;
}

std::string BootstrapKey(const registry::Provider& p, const std::string& file) {
  return RegistryKeyPrefix() + "/v1alpha1/providers/" + RegistryKey(p, file);
}

std::string BootstrapStackOutput::CloudFormationURL(const std::string& publisher, const std::string& name,
                                                    const std::string& version) const {
  return aws::s3::VirtualHostedUrl(AssetsBucket, Region,
                                   BootstrapKey({publisher, name, version}, "cloudformation.json"));
}

Bootstrapper::Bootstrapper(const aws::Config& cfg)
    : cfg_(cfg), cfn_(cfg), s3_(cfg), deployer_(deployer::Deployer::NewFromConfig(cfg)) {}

Result<BootstrapStackOutput> Bootstrapper::Detect(const Context& ctx, const DetectOpts& opts) {
  {
    std::lock_guard lk(mu_);
    if (cached_) return *cached_;
  }
  auto started = cfg_.clock->Now();
  std::optional<aws::cloudformation::Stack> stack;
  for (int attempt = 0;; ++attempt) {
    auto out = cfn_.DescribeStacks(ctx, {.StackName = opts.StackName});
    if (out) {
      if (out->Stacks.size() != 1) return Fail(fmt::format("expected 1 stack but got {}", out->Stacks.size()));
      stack = out->Stacks[0];
      break;
    }
    if (!aws::IsErrorCode(out.error(), "ValidationError")) return Fail(out.error());
    // Not deployed (yet): wait and ask again while the policy allows.
    std::chrono::nanoseconds wait;
    if (opts.Retry.kind == RetryPolicy::Kind::Constant) {
      if (attempt >= opts.Retry.max_retries) return Fail(ErrNotDeployed);
      wait = opts.Retry.base;
    } else {
      auto next =
          WaitWithinLimit(cfg_.clock->Now() - started, FibonacciWait(attempt, opts.Retry.base), opts.Retry.max_total);
      if (!next) return Fail(ErrNotDeployed);
      wait = *next;
    }
    if (auto st = cfg_.clock->Sleep(ctx, wait); !st) return Fail(st.error());
  }
  BootstrapStackOutput o;
  o.Region = cfg_.region;
  for (const auto& out : stack->Outputs)
    if (out.OutputKey == "AssetsBucket") o.AssetsBucket = out.OutputValue;
  std::lock_guard lk(mu_);
  cached_ = o;
  return o;
}

Result<BootstrapStackOutput> Bootstrapper::GetOrDeployBootstrapBucket(const Context& ctx,
                                                                      const std::vector<deployer::DeployOption>& opts) {
  auto found = Detect(ctx);
  if (found) return found;
  if (!found.error().Is(ErrNotDeployed)) return Fail(found.error());

  deployer::DeployOpts d;
  d.Template = std::string(BootstrapTemplate());
  d.StackName = kStackName;
  for (const auto& o : opts) o(d);

  aws::sts::Client sts(cfg_);
  auto id = sts.GetCallerIdentity(ctx);
  if (!id) return Fail(id.error().Wrap("getting caller identity"));
  pesk::Debug("the bootstrap stack was not detected");
  pesk::Warnf("To get started deploying providers, you need to bootstrap this AWS account and region (%s:%s)",
              id->Account, cfg_.region);
  pesk::Infof(
      "Bootstrapping will deploy a CloudFormation stack called '%s' which creates an S3 Bucket.\nProvider "
      "assets will be copied from the Velmora Provider Registry into this bucket.\nThese assets can then be "
      "deployed into your account.",
      d.StackName);
  if (!d.Confirm) {
    if (!::isatty(STDIN_FILENO))
      return Fail(
          "bootstrapping needs a confirmation but the terminal is non-interactive (you can try including a "
          "'--confirm' flag to resolve this)");
    auto yes = prompt::Confirm("Deploy bootstrap stack", true);
    if (!yes) return Fail(yes.error());
    if (!*yes) return Fail("cancelling deployment");
    d.Confirm = true;
  }
  auto res = deployer_.Deploy(ctx, d);
  if (!res) return Fail(res.error());
  if (auto st = stackdeploy::deployer::RequireDeployed(*res, d.StackName); !st) return Fail(st.error());
  return Detect(ctx, {.StackName = d.StackName, .Retry = RetryPolicy::AfterDeploy()});
}

Status Bootstrapper::CopyProviderFiles(const Context& ctx, const CopyProviderFilesOpts& opts,
                                       const registry::ProviderDetail& p) {
  auto out = Detect(ctx);
  if (!out) return Fail(out.error());
  for (const char* file : {"handler.zip", "cloudformation.json"}) {
    CopyFileOpts f{out->AssetsBucket, BootstrapKey(p.Base(), file), RegistryKey(p.Base(), file), file, opts.ForceCopy};
    if (auto st = CopyFile(ctx, f); !st) return st;
  }
  return Ok();
}

Status Bootstrapper::CopyFile(const Context& ctx, const CopyFileOpts& o) {
  std::string where = o.Bucket + "/" + o.Key;
  auto head = s3_.HeadObject(ctx, {.Bucket = o.Bucket, .Key = o.Key});
  if (!head && !aws::s3::IsNotFound(head.error())) return Fail(head.error());
  if (head) {
    if (!o.Force) {
      pesk::Infof("Skipped file (already exists): %s", where);
      return Ok();
    }
    pesk::Infof("Forcing overwrite: %s", where);
  }
  pesk::Debugf("Downloading assets file from %s", o.CopySource);
  auto put = [&]() -> Result<aws::s3::PutObjectOutput> {
    SpinnerGuard spin(" Copying Provider Assets...");
    // The download is removed once uploaded and on every failure.
    auto tmp = TempFile::Create(o.Filename);
    if (!tmp) return Fail(tmp.error());
    http::Request req;
    req.url = RegistryBucketURL() + "/" + o.CopySource;
    int status = 0;
    Status written = Ok();
    req.on_head = [&](const http::Response& h) {
      status = h.status;
      return Ok();
    };
    req.on_body = [&](std::string_view chunk) -> Status {
      if (status != 200) return Ok();
      if (auto st = WriteAll(tmp->fd(), chunk); !st) {
        written = st;
        return st;
      }
      return Ok();
    };
    auto resp = http::DefaultClient()->Do(ctx, std::move(req));
    if (!written) return Fail(written.error());
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) return Fail(fmt::format("s3 download failed with err: {}", StatusLine(resp->status)));
    if (auto st = tmp->Close(); !st) return Fail(st.error());
    pesk::Debugf("Uploading file %s to %s/%s", tmp->path(), o.Bucket, o.Key);
    return s3_.PutObject(ctx, {.Bucket = o.Bucket, .Key = o.Key, .FilePath = tmp->path()});
  }();
  if (!put) return Fail(put.error());
  pesk::Debugf("s3 upload output: %v",
               fmt::format("{{ETag:{} VersionId:{} RequestId:{}}}", put->ETag, put->VersionId, put->RequestId));
  pesk::Infof("Copied %s", where);
  return Ok();
}

}  // namespace vx::oss::bootstrapper

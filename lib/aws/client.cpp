#include "lib/aws/client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "lib/aws/rate_limiter.h"
#include "lib/aws/retry.h"
#include "lib/aws/sigv4.h"

namespace vx::aws {

const ApiError* FindApiError(const Error& e) {
  for (const Error* p = &e; p; p = p->Cause())
    if (auto* a = p->As<ApiError>()) return a;
  return nullptr;
}

bool IsErrorCode(const Error& e, std::string_view code) {
  const ApiError* a = FindApiError(e);
  return a && a->code == code;
}

Error MakeApiError(ApiError api) {
  std::string text;
  if (api.code.empty()) {
    text = api.service + " " + api.operation + ": HTTP " + std::to_string(api.status);
    if (!api.message.empty()) text += ": " + api.message;
  } else {
    text = "An error occurred (" + api.code + ") when calling the " + api.operation + " operation";
    if (!api.message.empty()) text += ": " + api.message;
  }
  Error e(text);
  e.WithCode(api.code).WithStatus(api.status);
  e.WithPayload(std::make_shared<ApiError>(std::move(api)));
  return e;
}

namespace {

// "Wed, 24 Dec 2026 01:32:26 GMT" (the Date header) as ms since the epoch.
std::optional<int64_t> HttpDateMillis(const std::string& v) {
  std::tm tm{};
  const char* end = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// The operation's path under the endpoint's. A request for "/" goes to the
// endpoint's own path as written ("http://h/prefix" gives "/prefix"), as the
// AWS CLI sends it; an endpoint without a path gets "/".
std::string JoinUrl(const std::string& base, const std::string& path) {
  std::string b = base;
  if (path.empty() || path == "/") {
    auto scheme = b.find("://");
    bool has_path = b.find('/', scheme == std::string::npos ? 0 : scheme + 3) != std::string::npos;
    return has_path ? b : b + "/";
  }
  while (!b.empty() && b.back() == '/') b.pop_back();
  return path.front() == '/' ? b + path : b + "/" + path;
}

// One exchange: the upload streamed from opts.body_file (opened afresh for
// each attempt), a 2xx body into opts.sink, any other body kept in memory
// for the error. Failures on our side are marked local.
Result<http::Response> SendOnce(http::Doer& doer, const Context& ctx, http::Request r, const CallOptions& opts) {
  std::optional<Error> local;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  if (!opts.body_file.empty()) {
    file.reset(std::fopen(opts.body_file.c_str(), "rb"));
    if (!file) return Fail(MarkLocal(Error("opening " + opts.body_file + ": " + std::strerror(errno))));
    std::fseek(file.get(), 0, SEEK_END);
    r.body_size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    FILE* f = file.get();
    r.body_source = [f, path = opts.body_file, &local](char* buf, size_t n) -> Result<size_t> {
      size_t got = std::fread(buf, 1, n, f);
      if (got == 0 && std::ferror(f)) {
        local = MarkLocal(Error("reading " + path));
        return Fail(*local);
      }
      return got;
    };
  }
  BodySink* sink = opts.sink;
  bool to_sink = false;
  std::string error_body;
  if (sink) {
    r.on_head = [&](const http::Response& head) -> Status {
      to_sink = head.status >= 200 && head.status < 300;
      if (!to_sink) return Ok();
      if (auto st = sink->Begin(); !st) {
        local = MarkLocal(st.error());
        return Fail(*local);
      }
      return Ok();
    };
    r.on_body = [&](std::string_view chunk) -> Status {
      if (!to_sink) {
        error_body.append(chunk);
        return Ok();
      }
      if (auto st = sink->Write(chunk); !st) {
        local = MarkLocal(st.error());
        return Fail(*local);
      }
      return Ok();
    };
  }
  auto resp = doer.Do(ctx, std::move(r));
  if (local) return Fail(*local);
  if (!resp) return Fail(resp.error());
  if (sink) {
    if (!to_sink) resp->body = std::move(error_body);
    if (resp->status >= 200 && resp->status < 300 && !to_sink)
      if (auto st = sink->Begin(); !st) return Fail(MarkLocal(st.error()));
  }
  return resp;
}

// The address the request goes to and the region it is signed for.
Result<std::string> PrepareTarget(const Config& cfg, const ServiceInfo& svc, http::Request& req,
                                  const CallOptions& opts) {
  if (!req.url.starts_with("http://") && !req.url.starts_with("https://")) {
    auto ep = cfg.ResolveEndpoint(svc);
    if (!ep) return Fail(ep.error());
    req.url = JoinUrl(ep->url, req.url);
  }
  std::string signing_region = cfg.SigningRegion(svc);
  if (!opts.anonymous && signing_region.empty())
    return Fail("missing AWS region: set AWS_REGION or the region of the AWS profile");
  return signing_region;
}

// Signs with the credentials of the moment, on the clock corrected by the
// offset a skewed-clock refusal taught.
Status Sign(const Config& cfg, const ServiceInfo& svc, const Context& ctx, http::Request& r,
            const std::string& signing_region, const CallOptions& opts) {
  auto creds = cfg.RetrieveCredentials(ctx);
  if (!creds) return Fail(creds.error());
  SigningParams p;
  p.service = std::string(svc.signing_name);
  p.region = signing_region;
  p.time = cfg.clock->Now() + std::chrono::milliseconds(cfg.clock_offset_ms ? cfg.clock_offset_ms->load() : 0);
  p.s3_path = opts.s3;
  p.payload_hash = opts.payload_hash;
  p.content_sha256_header = opts.content_sha256_header;
  if (auto signed_ = SignRequest(r, *creds, p); !signed_) return Fail(signed_.error());
  return Ok();
}

// A failed attempt and what it allows next.
struct FailedAttempt {
  Error failure;
  bool retryable = false;
  bool throttled = false;
  std::optional<std::chrono::nanoseconds> retry_after{};
};

FailedAttempt NetworkFailure(const Config& cfg, const Error& cause, const std::string& what, int attempt) {
  cfg.Debug("aws: " + what + ": attempt " + std::to_string(attempt) + ": " + cause.Text());
  return {.failure = cause.Wrap(what), .retryable = true};
}

// A refusal for a skewed clock is retried once with the service's time:
// true when the offset moved by more than four minutes.
bool LearnClockOffset(const Config& cfg, const http::Response& resp) {
  auto server = HttpDateMillis(resp.headers.Get("date"));
  if (!server) return false;
  int64_t offset =
      *server - std::chrono::duration_cast<std::chrono::milliseconds>(cfg.clock->Now().time_since_epoch()).count();
  if (std::abs(offset - cfg.clock_offset_ms->load()) <= 4 * 60 * 1000) return false;
  cfg.clock_offset_ms->store(offset);
  return true;
}

// An answer with status >= 300, read as the service's error.
FailedAttempt Refusal(const Config& cfg, const ServiceInfo& svc, const http::Response& resp, const CallOptions& opts,
                      const std::string& what, int attempt) {
  ApiError api;
  if (opts.parse_error) api = opts.parse_error(resp);
  api.service = std::string(svc.name);
  api.operation = opts.operation;
  api.status = resp.status;
  if (api.request_id.empty()) api.request_id = resp.headers.Get("x-amzn-requestid");
  if (api.request_id.empty()) api.request_id = resp.headers.Get("x-amz-request-id");
  const bool throttled = IsThrottlingCode(api.code) || IsThrottlingStatus(api.status);
  bool retryable = throttled || IsRetryableStatus(api.status) || IsTransientCode(api.code);
  if (!opts.anonymous && IsClockSkewCode(api.code) && cfg.clock_offset_ms && LearnClockOffset(cfg, resp))
    retryable = true;
  auto retry_after = RetryAfterHeader(resp.headers.Get("x-amz-retry-after"));
  cfg.Debug("aws: " + what + ": HTTP " + std::to_string(api.status) + " " + api.code + ", attempt " +
            std::to_string(attempt));
  return {.failure = MakeApiError(std::move(api)),
          .retryable = retryable,
          .throttled = throttled,
          .retry_after = retry_after};
}

}  // namespace

Result<http::Response> ServiceClient::Call(const Context& ctx, http::Request req, const CallOptions& opts) const {
  const std::string what = std::string(svc_.name) + " " + opts.operation;
  auto signing_region = PrepareTarget(cfg_, svc_, req, opts);
  if (!signing_region) return Fail(signing_region.error());
  if (!cfg_.http) return Fail("AWS configuration has no HTTP transport");

  const int max_attempts = std::max(1, cfg_.max_attempts);
  int retry_cost = 0;  // quota tokens the retry in flight took
  for (int attempt = 1;; ++attempt) {
    if (cfg_.rate_limiter)
      if (auto st = cfg_.rate_limiter->Acquire(ctx); !st) return Fail(st.error());
    http::Request r = req;
    if (!opts.anonymous)
      if (auto st = Sign(cfg_, svc_, ctx, r, *signing_region, opts); !st) return Fail(st.error());
    auto resp = SendOnce(*cfg_.http, ctx, std::move(r), opts);
    if (resp && resp->status < 300) {
      if (cfg_.rate_limiter) cfg_.rate_limiter->Update(false);
      if (cfg_.retry_quota) cfg_.retry_quota->Release(retry_cost);
      cfg_.Debug("aws: " + what + ": HTTP " + std::to_string(resp->status));
      return std::move(*resp);
    }
    if (!resp) {
      if (auto st = ctx.Err(); !st) return Fail(st.error());
      if (IsLocalFailure(resp.error())) return Fail(resp.error());
    }
    FailedAttempt failed =
        resp ? Refusal(cfg_, svc_, *resp, opts, what, attempt) : NetworkFailure(cfg_, resp.error(), what, attempt);

    if (cfg_.rate_limiter) cfg_.rate_limiter->Update(failed.throttled);
    if (!failed.retryable || attempt >= max_attempts) return Fail(failed.failure);
    if (cfg_.retry_quota) {
      auto cost = cfg_.retry_quota->Acquire(failed.throttled);
      if (!cost) return Fail(failed.failure);
      retry_cost = *cost;
    }
    auto wait = RetryWait(RetryBackoff(attempt, failed.throttled, cfg_.random->Float64()), failed.retry_after);
    if (auto st = cfg_.clock->Sleep(ctx, wait); !st) return Fail(st.error());
  }
}

}  // namespace vx::aws

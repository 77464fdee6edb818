// Credentials from the machine: the container credential endpoint and the
// EC2 instance metadata service.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "lib/aws/credential_providers.h"
#include "lib/aws/protocol.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"
#include "lib/base/files.h"
#include "lib/base/text.h"
#include "lib/http/url.h"

namespace vx::aws {

namespace {

Result<Credentials> ParseMetadataCredentials(std::string_view body, const std::string& source) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("decoding " + source + " credentials: malformed JSON");
  DecodeErrors errs(source + " credentials");
  JsonFields f(j, "", errs);
  Credentials c;
  c.access_key_id = f.Str("AccessKeyId");
  c.secret_access_key = f.Str("SecretAccessKey");
  c.session_token = f.Str("Token");
  c.source = source;
  std::string code = f.Str("Code");
  std::string exp = f.Str("Expiration");
  if (!errs.Ok()) return Fail(errs.ToError());
  if (!code.empty() && code != "Success") return Fail(source + " credentials: " + code);
  if (!exp.empty()) {
    auto t = ParseIsoTime(exp);
    if (!t) return Fail("decoding " + source + " credentials: " + t.error().Text());
    c.expires = *t;
  }
  if (!c.HasKeys()) return Fail("decoding " + source + " credentials: missing keys");
  return c;
}

bool AllowedContainerHost(const http::URL& u) {
  if (u.scheme == "https") return true;
  const std::string& h = u.host;
  return h == "localhost" || h.starts_with("127.") || h == "::1" || h == "169.254.170.2" || h == "169.254.170.23" ||
         h == "fd00:ec2::23";
}

class ContainerProvider : public CredentialsProvider {
 public:
  explicit ContainerProvider(Config base) : base_(std::move(base)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    std::string url = Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (std::string rel = Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !rel.empty())
      url = "http://169.254.170.2" + rel;
    auto u = http::ParseURL(url);
    if (!u) return Fail(u.error().Wrap("container credentials"));
    if (!AllowedContainerHost(*u))
      return Fail("container credentials: host " + u->host + " is not allowed (use https or a loopback address)");
    http::Request req;
    req.url = url;
    std::string auth = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    if (std::string file = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
      auto t = ReadFile(file);
      if (!t) return Fail(t.error().Wrap("reading container authorization token"));
      auth = *t;
      while (!auth.empty() && (auth.back() == '\n' || auth.back() == '\r')) auth.pop_back();
    }
    if (auth.find_first_of("\r\n") != std::string::npos)
      return Fail("container authorization token holds a line break");
    if (!auth.empty()) req.headers.Set("Authorization", auth);
    auto resp = base_.http->Do(ctx, req);
    if (!resp) return Fail(resp.error().Wrap("container credentials"));
    if (resp->status != 200)
      return Fail("container credentials: HTTP " + std::to_string(resp->status) + " " + ReasonPhrase(resp->status));
    return ParseMetadataCredentials(resp->body, "container");
  }

 private:
  Config base_;
};

// IMDSv2 first: a session token from PUT /latest/api/token, sent with each
// read. When the token request is refused (403, 404, 405) or gets no answer
// in time — a container on EC2 whose hop limit drops the answer — the reads
// go without a token, as the AWS tools do, unless that is disabled.
class ImdsProvider : public CredentialsProvider {
 public:
  ImdsProvider(Config base, ImdsSettings s) : base_(std::move(base)), s_(std::move(s)) {}

  Result<Credentials> Retrieve(const Context& parent) override {
    std::string ep = s_.endpoint;
    while (!ep.empty() && ep.back() == '/') ep.pop_back();
    auto send = [&](const http::Request& req) -> Result<http::Response> {
      Result<http::Response> r = Fail("instance metadata: no attempt");
      for (int attempt = 1; attempt <= std::max(1, s_.attempts); ++attempt) {
        Context ctx = parent.WithTimeout(s_.timeout);
        r = base_.http->Do(ctx, req);
        if (r && r->status < 500) break;
        if (auto st = parent.Err(); !st) break;
      }
      return r;
    };
    auto token = SessionToken(parent, ep, send);
    if (!token) return Fail(token.error());
    auto with_token = [&](http::Request& r) {
      if (!token->empty()) r.headers.Set("x-aws-ec2-metadata-token", *token);
    };
    http::Request role;
    role.url = ep + "/latest/meta-data/iam/security-credentials/";
    with_token(role);
    auto r = send(role);
    if (!r) {
      if (auto st = parent.Err(); !st) return Fail(st.error());
      return Fail(r.error().Wrap("instance metadata unreachable"));
    }
    if (r->status != 200) return Fail("instance metadata: no IAM role (HTTP " + std::to_string(r->status) + ")");
    std::string name = r->body.substr(0, r->body.find('\n'));
    if (name.empty() || name.find('/') != std::string::npos) return Fail("instance metadata: bad role name");
    http::Request cred;
    cred.url = ep + "/latest/meta-data/iam/security-credentials/" + UriEncode(name);
    with_token(cred);
    auto c = send(cred);
    if (!c) return Fail(c.error().Wrap("instance metadata"));
    if (c->status != 200) return Fail("instance metadata credentials: HTTP " + std::to_string(c->status));
    return ParseMetadataCredentials(c->body, "instance metadata");
  }

 private:
  // The token, or empty to read without one.
  template <class Send>
  Result<std::string> SessionToken(const Context& parent, const std::string& ep, Send& send) {
    http::Request tok;
    tok.method = "PUT";
    tok.url = ep + "/latest/api/token";
    tok.headers.Set("x-aws-ec2-metadata-token-ttl-seconds", "21600");
    auto t = send(tok);
    std::string why;
    if (!t) {
      if (auto st = parent.Err(); !st) return Fail(st.error());
      why = t.error().Text();
    } else if (t->status == 200) {
      return t->body;
    } else if (t->status == 403 || t->status == 404 || t->status == 405) {
      why = "HTTP " + std::to_string(t->status);
    } else {
      return Fail("instance metadata token: HTTP " + std::to_string(t->status));
    }
    if (s_.v1_disabled)
      return Fail("instance metadata token: " + why +
                  ", and requests without a token are disabled (AWS_EC2_METADATA_V1_DISABLED)");
    base_.Debug("aws: instance metadata token: " + why + "; reading without a token");
    return std::string();
  }

  Config base_;
  ImdsSettings s_;
};

}  // namespace

Result<ImdsSettings> ResolveImdsSettings(const Profile& p) {
  ImdsSettings s;
  std::string mode = Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
  if (mode.empty()) mode = p.Get("ec2_metadata_service_endpoint_mode");
  std::string lower = ToLower(mode);
  if (lower.empty() || lower == "ipv4") s.endpoint = "http://169.254.169.254";
  else if (lower == "ipv6") s.endpoint = "http://[fd00:ec2::254]";
  else return Fail("invalid instance metadata endpoint mode \"" + mode + "\" (expected IPv4 or IPv6)");
  std::string ep = Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (ep.empty()) ep = p.Get("ec2_metadata_service_endpoint");
  if (!ep.empty()) s.endpoint = ep;
  std::string v1 = Getenv("AWS_EC2_METADATA_V1_DISABLED");
  if (v1.empty()) v1 = p.Get("ec2_metadata_v1_disabled");
  s.v1_disabled = ToLower(v1) == "true";
  std::string timeout = Getenv("AWS_METADATA_SERVICE_TIMEOUT");
  if (timeout.empty()) timeout = p.Get("metadata_service_timeout");
  if (!timeout.empty()) {
    char* end = nullptr;
    double secs = std::strtod(timeout.c_str(), &end);
    if (end == timeout.c_str() || *end != '\0' || !(secs > 0) || secs > 3600)
      return Fail("invalid metadata_service_timeout \"" + timeout + "\" (expected seconds)");
    s.timeout = std::chrono::milliseconds(static_cast<int64_t>(secs * 1000));
  }
  std::string attempts = Getenv("AWS_METADATA_SERVICE_NUM_ATTEMPTS");
  if (attempts.empty()) attempts = p.Get("metadata_service_num_attempts");
  if (!attempts.empty()) {
    char* end = nullptr;
    long n = std::strtol(attempts.c_str(), &end, 10);
    if (end == attempts.c_str() || *end != '\0' || n < 1 || n > 100)
      return Fail("invalid metadata_service_num_attempts \"" + attempts + "\" (expected a whole number from 1)");
    s.attempts = static_cast<int>(n);
  }
  return s;
}

std::shared_ptr<CredentialsProvider> NewContainerProvider(Config base) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<ContainerProvider>(std::move(base)), clock);
}
std::shared_ptr<CredentialsProvider> NewImdsProvider(Config base, ImdsSettings s) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<ImdsProvider>(std::move(base), std::move(s)),
                                                      clock);
}

}  // namespace vx::aws

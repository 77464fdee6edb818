#include "lib/aws/credential_providers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/aws/crypto.h"
#include "lib/aws/protocol.h"
#include "lib/aws/sso.h"
#include "lib/aws/sts.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"
#include "lib/base/files.h"

namespace vx::aws {

Result<Credentials> CachingCredentialsProvider::Retrieve(const Context& ctx) {
  std::lock_guard lk(mu_);
  if (cached_ && (!cached_->expires || clock_->Now() < *cached_->expires - std::chrono::minutes(5))) return *cached_;
  auto c = inner_->Retrieve(ctx);
  if (!c) return c;
  cached_ = *c;
  return c;
}

namespace {

std::string SessionName(const std::string& given) {
  if (!given.empty()) return given;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "vx-session-" + std::to_string(ms);
}

// ---- credential_process ----

class ProcessProvider : public CredentialsProvider {
 public:
  ProcessProvider(std::string command, std::string profile) : command_(std::move(command)), profile_(std::move(profile)) {}

  Result<Credentials> Retrieve(const Context&) override {
    std::string what = "credential_process of profile " + profile_;
    int fds[2];
    if (pipe(fds) != 0) return Fail(what + ": " + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return Fail(what + ": " + std::strerror(errno));
    }
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > (1 << 20)) break;  // no sane answer is this large
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Fail(what + ": command failed with exit status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    auto creds = ParseProcessOutput(out, "profile " + profile_ + " (credential_process)");
    if (!creds) return Fail(creds.error().Wrap(what));
    return creds;
  }

 private:
  std::string command_;
  std::string profile_;
};

// ---- assume role ----

class AssumeRoleProvider : public CredentialsProvider {
 public:
  AssumeRoleProvider(Config base, AssumeRoleSettings s) : base_(std::move(base)), s_(std::move(s)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    sts::AssumeRoleInput in;
    in.RoleArn = s_.role_arn;
    in.RoleSessionName = SessionName(s_.session_name);
    in.ExternalId = s_.external_id;
    in.DurationSeconds = s_.duration_seconds;
    auto out = sts::Client(base_).AssumeRole(ctx, in);
    if (!out) return Fail(out.error().Wrap("assuming role " + s_.role_arn + " for profile " + s_.source));
    out->Credentials.source = "profile " + s_.source + " (assume role)";
    return out->Credentials;
  }

 private:
  Config base_;
  AssumeRoleSettings s_;
};

// ---- web identity ----

class WebIdentityProvider : public CredentialsProvider {
 public:
  WebIdentityProvider(Config base, std::string file, std::string role, std::string session)
      : base_(std::move(base)), file_(std::move(file)), role_(std::move(role)), session_(std::move(session)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    auto token = ReadFile(file_);
    if (!token) return Fail(token.error().Wrap("reading web identity token file"));
    std::string t = *token;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    sts::AssumeRoleWithWebIdentityInput in{role_, SessionName(session_), t, 0};
    auto out = sts::Client(base_).AssumeRoleWithWebIdentity(ctx, in);
    if (!out) return Fail(out.error().Wrap("assuming role " + role_ + " with web identity"));
    return out->Credentials;
  }

 private:
  Config base_;
  std::string file_, role_, session_;
};

// ---- IAM Identity Center ----

class SsoProvider : public CredentialsProvider {
 public:
  SsoProvider(Config base, SsoSettings s) : base_(std::move(base)), s_(std::move(s)) {}

  Result<Credentials> Retrieve(const Context& ctx) override {
    auto token = AccessToken(ctx);
    if (!token) return Fail(token.error());
    Config portal = base_.WithRegion(s_.region);
    auto out = sso::Client(portal).GetRoleCredentials(ctx, {*token, s_.account_id, s_.role_name});
    if (!out) {
      if (IsErrorCode(out.error(), "UnauthorizedException")) return Fail(Expired());
      return Fail(out.error().Wrap("getting IAM Identity Center role credentials for profile " + s_.profile));
    }
    out->Credentials.source = "profile " + s_.profile + " (IAM Identity Center)";
    return out->Credentials;
  }

 private:
  Error Expired() const {
    return Error("the SSO session associated with profile " + s_.profile +
                 " has expired or is otherwise invalid. To refresh this SSO session run 'aws sso login' with the "
                 "corresponding profile");
  }

  Result<std::string> AccessToken(const Context& ctx) {
    std::string path = SsoCachePath(s_.session_name.empty() ? s_.start_url : s_.session_name);
    auto text = ReadFile(path);
    if (!text) {
      if (text.error().Is(ErrFileNotFound)) return Fail(Expired());
      return Fail(text.error().Wrap("reading SSO token cache"));
    }
    auto j = nlohmann::json::parse(*text, nullptr, false);
    DecodeErrors errs("SSO token cache " + path);
    if (j.is_discarded() || !j.is_object()) return Fail("reading SSO token cache " + path + ": malformed JSON");
    JsonFields f(j, "", errs);
    std::string access = f.Str("accessToken"), expires_at = f.Str("expiresAt");
    if (!errs.Ok()) return Fail(errs.ToError());
    auto exp = ParseIsoTime(expires_at);
    if (access.empty() || !exp) return Fail(Expired());
    if (base_.clock->Now() < *exp - std::chrono::minutes(5)) return access;

    // Expired: refresh with the registration the login left, when it can.
    std::string refresh = f.Str("refreshToken"), client_id = f.Str("clientId"), secret = f.Str("clientSecret");
    auto reg = ParseIsoTime(f.Str("registrationExpiresAt"));
    if (s_.session_name.empty() || refresh.empty() || client_id.empty() || secret.empty() || !reg ||
        base_.clock->Now() >= *reg) {
      if (base_.clock->Now() < *exp) return access;
      return Fail(Expired());
    }
    Config oidc = base_.WithRegion(s_.region);
    auto tok = ssooidc::Client(oidc).CreateToken(ctx, {client_id, secret, "refresh_token", refresh});
    if (!tok) {
      if (base_.clock->Now() < *exp) return access;
      return Fail(Expired());
    }
    j["accessToken"] = tok->AccessToken;
    if (!tok->RefreshToken.empty()) j["refreshToken"] = tok->RefreshToken;
    j["expiresAt"] = FormatIsoTime(base_.clock->Now() + std::chrono::seconds(tok->ExpiresIn));
    // A failed cache write only costs a refresh next time.
    (void)WriteFileAtomic(path, j.dump());
    return tok->AccessToken;
  }

  Config base_;
  SsoSettings s_;
};

// ---- container and instance metadata ----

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

bool AllowedContainerHost(const Url& u) {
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
    auto u = ParseUrl(url);
    if (!u) return Fail(u.error().Wrap("container credentials"));
    if (!AllowedContainerHost(*u))
      return Fail("container credentials: host " + u->host + " is not allowed (use https or a loopback address)");
    HttpRequest req;
    req.url = url;
    std::string auth = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    if (std::string file = Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
      auto t = ReadFile(file);
      if (!t) return Fail(t.error().Wrap("reading container authorization token"));
      auth = *t;
      while (!auth.empty() && (auth.back() == '\n' || auth.back() == '\r')) auth.pop_back();
    }
    if (auth.find_first_of("\r\n") != std::string::npos) return Fail("container authorization token holds a line break");
    if (!auth.empty()) req.SetHeader("Authorization", auth);
    auto resp = base_.http->Send(ctx, req, nullptr);
    if (!resp) return Fail(resp.error().Wrap("container credentials"));
    if (resp->status != 200)
      return Fail("container credentials: HTTP " + std::to_string(resp->status) + " " + resp->reason);
    return ParseMetadataCredentials(resp->body, "container");
  }

 private:
  Config base_;
};

class ImdsProvider : public CredentialsProvider {
 public:
  explicit ImdsProvider(Config base) : base_(std::move(base)) {}
  Result<Credentials> Retrieve(const Context& parent) override {
    std::string ep = Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (ep.empty()) ep = "http://169.254.169.254";
    while (!ep.empty() && ep.back() == '/') ep.pop_back();
    auto send = [&](HttpRequest req) -> Result<HttpResponse> {
      Context ctx = parent.WithTimeout(std::chrono::seconds(1));
      return base_.http->Send(ctx, req, nullptr);
    };
    HttpRequest tok;
    tok.method = "PUT";
    tok.url = ep + "/latest/api/token";
    tok.SetHeader("x-aws-ec2-metadata-token-ttl-seconds", "21600");
    auto t = send(tok);
    if (!t) return Fail(Error(ErrNoCredentials).Wrap("instance metadata unreachable (" + t.error().Text() + ")"));
    if (t->status != 200) return Fail("instance metadata token: HTTP " + std::to_string(t->status));
    std::string token = t->body;
    HttpRequest role;
    role.url = ep + "/latest/meta-data/iam/security-credentials/";
    role.SetHeader("x-aws-ec2-metadata-token", token);
    auto r = send(role);
    if (!r) return Fail(r.error().Wrap("instance metadata"));
    if (r->status != 200) return Fail("instance metadata: no IAM role (HTTP " + std::to_string(r->status) + ")");
    std::string name = r->body.substr(0, r->body.find('\n'));
    if (name.empty() || name.find('/') != std::string::npos) return Fail("instance metadata: bad role name");
    HttpRequest cred;
    cred.url = ep + "/latest/meta-data/iam/security-credentials/" + UriEncode(name);
    cred.SetHeader("x-aws-ec2-metadata-token", token);
    auto c = send(cred);
    if (!c) return Fail(c.error().Wrap("instance metadata"));
    if (c->status != 200) return Fail("instance metadata credentials: HTTP " + std::to_string(c->status));
    return ParseMetadataCredentials(c->body, "instance metadata");
  }

 private:
  Config base_;
};

}  // namespace

Result<Credentials> ParseProcessOutput(std::string_view out, const std::string& source) {
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("malformed JSON answer");
  DecodeErrors errs("credential_process");
  JsonFields f(j, "", errs);
  int64_t version = f.Int("Version");
  Credentials c;
  c.access_key_id = f.Str("AccessKeyId");
  c.secret_access_key = f.Str("SecretAccessKey");
  c.session_token = f.Str("SessionToken");
  c.source = source;
  std::string exp = f.Str("Expiration");
  if (!errs.Ok()) return Fail(errs.ToError());
  if (version != 1) return Fail("unsupported Version " + std::to_string(version) + " (expected 1)");
  if (!c.HasKeys()) return Fail("answer lacks AccessKeyId or SecretAccessKey");
  if (!exp.empty()) {
    auto t = ParseIsoTime(exp);
    if (!t) return Fail(t.error());
    c.expires = *t;
  }
  return c;
}

std::string SsoCachePath(const std::string& key) {
  return ExpandHome("~/.aws/sso/cache/" + Sha1Hex(key) + ".json");
}

std::shared_ptr<CredentialsProvider> NewProcessProvider(std::string command, std::string profile) {
  return std::make_shared<CachingCredentialsProvider>(
      std::make_shared<ProcessProvider>(std::move(command), std::move(profile)));
}
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(Config base, AssumeRoleSettings s) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<AssumeRoleProvider>(std::move(base), std::move(s)),
                                                      clock);
}
std::shared_ptr<CredentialsProvider> NewWebIdentityProvider(Config base, std::string token_file, std::string role_arn,
                                                            std::string session_name) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(
      std::make_shared<WebIdentityProvider>(std::move(base), std::move(token_file), std::move(role_arn),
                                            std::move(session_name)),
      clock);
}
std::shared_ptr<CredentialsProvider> NewSsoProvider(Config base, SsoSettings s) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<SsoProvider>(std::move(base), std::move(s)),
                                                      clock);
}
std::shared_ptr<CredentialsProvider> NewContainerProvider(Config base) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<ContainerProvider>(std::move(base)), clock);
}
std::shared_ptr<CredentialsProvider> NewImdsProvider(Config base) {
  Clock* clock = base.clock;
  return std::make_shared<CachingCredentialsProvider>(std::make_shared<ImdsProvider>(std::move(base)), clock);
}

}  // namespace vx::aws

#include "lib/aws/credential_providers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/aws/credential_cache.h"
#include "lib/aws/crypto.h"
#include "lib/aws/protocol.h"
#include "lib/aws/sso.h"
#include "lib/aws/sts.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"
#include "lib/base/files.h"
#include "lib/prompt/prompt.h"

namespace vx::aws {

Result<Credentials> CachingCredentialsProvider::Retrieve(const Context& ctx) {
  constexpr auto kMargin = std::chrono::minutes(15);
  std::lock_guard lk(mu_);
  auto now = clock_->Now();
  bool usable = cached_ && (!cached_->expires || now < *cached_->expires);
  if (usable && (!cached_->expires || now < *cached_->expires - kMargin || refreshed_in_margin_)) return *cached_;
  auto c = inner_->Retrieve(ctx);
  if (c && c->expires && now >= *c->expires)
    c = Fail("the AWS credentials from " + c->source + " expired at " + FormatIsoTime(*c->expires));
  if (!c) {
    if (!usable) return c;
    refreshed_in_margin_ = true;
    return *cached_;
  }
  cached_ = *c;
  refreshed_in_margin_ = c->expires && now >= *c->expires - kMargin;
  return c;
}

namespace {

std::string SessionName(const std::string& given) {
  if (!given.empty()) return given;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "vx-session-" + std::to_string(ms);
}

// ---- credential_process ----

class ProcessProvider : public CredentialsProvider {
 public:
  ProcessProvider(std::string command, std::string profile)
      : command_(std::move(command)), profile_(std::move(profile)) {}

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

// ---- environment ----

class EnvironmentProvider : public CredentialsProvider {
 public:
  EnvironmentProvider(Credentials c, Clock* clock) : c_(std::move(c)), clock_(clock) {}
  Result<Credentials> Retrieve(const Context&) override {
    if (c_.expires && clock_->Now() >= *c_.expires)
      return Fail("the AWS credentials in the environment expired at " + FormatIsoTime(*c_.expires) +
                  " (AWS_CREDENTIAL_EXPIRATION)");
    return c_;
  }

 private:
  Credentials c_;
  Clock* clock_;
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
    if (!s_.mfa_serial.empty()) {
      std::string what = "AWS profile " + s_.source + " needs an MFA code for " + s_.mfa_serial;
      if (!s_.mfa_code) return Fail(what);
      auto code = s_.mfa_code("Enter MFA code for " + s_.mfa_serial + ":");
      if (!code) return Fail(code.error().Wrap(what));
      in.SerialNumber = s_.mfa_serial;
      in.TokenCode = *code;
    }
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
    // Keyed by the access token too, so that a new sign-in (or a sign-out)
    // never reuses role credentials of the old session.
    std::string cache_path;
    if (!s_.cache_dir.empty()) {
      cache_path = CredentialCachePath(
          s_.cache_dir, {{"AccountId", s_.account_id}, {"RoleName", s_.role_name}, {"Token", Sha256Hex(*token)}});
      if (auto cached = ReadCachedCredentials(cache_path, *base_.clock)) {
        cached->source = Source();
        return *cached;
      }
    }
    Config portal = base_.WithRegion(s_.region);
    auto out = sso::Client(portal).GetRoleCredentials(ctx, {*token, s_.account_id, s_.role_name});
    if (!out) {
      if (IsErrorCode(out.error(), "UnauthorizedException")) return Fail(Expired());
      return Fail(out.error().Wrap("getting IAM Identity Center role credentials for profile " + s_.profile));
    }
    out->Credentials.source = Source();
    if (!cache_path.empty()) WriteCachedCredentials(cache_path, out->Credentials, base_.debug);
    return out->Credentials;
  }

 private:
  std::string Source() const { return "profile " + s_.profile + " (IAM Identity Center)"; }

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
    // Refreshed fifteen minutes before it expires, as the AWS CLI does.
    if (base_.clock->Now() < *exp - std::chrono::minutes(15)) return access;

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
    (void)WriteFileAtomic(path, j.dump(), LinkMode::kReplace);
    return tok->AccessToken;
  }

  Config base_;
  SsoSettings s_;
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

std::string SsoCachePath(const std::string& key) { return ExpandHome("~/.aws/sso/cache/" + Sha1Hex(key) + ".json"); }

std::shared_ptr<CredentialsProvider> NewProcessProvider(std::string command, std::string profile, Clock* clock) {
  return std::make_shared<CachingCredentialsProvider>(
      std::make_shared<ProcessProvider>(std::move(command), std::move(profile)), clock);
}
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(Config base, AssumeRoleSettings s) {
  Clock* clock = base.clock;
  auto debug = base.debug;
  std::string path = s.cache_path, source = "profile " + s.source + " (assume role)";
  std::shared_ptr<CredentialsProvider> p = std::make_shared<AssumeRoleProvider>(std::move(base), std::move(s));
  if (!path.empty()) p = NewFileCachedProvider(std::move(p), path, source, clock, debug);
  return std::make_shared<CachingCredentialsProvider>(std::move(p), clock);
}

std::shared_ptr<CredentialsProvider> NewEnvironmentProvider(Credentials c, Clock* clock) {
  return std::make_shared<EnvironmentProvider>(std::move(c), clock);
}

Result<std::string> ReadMfaCodeFromTerminal(const std::string& message) { return prompt::Password(message); }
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
}  // namespace vx::aws

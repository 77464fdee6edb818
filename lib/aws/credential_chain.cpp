#include "lib/aws/credential_chain.h"

#include <set>

#include "lib/aws/credential_cache.h"
#include "lib/aws/timeutil.h"
#include "lib/base/files.h"
#include "lib/base/text.h"

namespace vx::aws {

namespace {

using ProviderPtr = std::shared_ptr<CredentialsProvider>;

// Keys of one file's section. A secret without a key id is ignored, as the
// AWS tools ignore it; a key id without its secret is an error.
Result<ProviderPtr> SectionKeys(const IniSection& sec, const std::string& profile) {
  std::string id = sec.Get("aws_access_key_id"), secret = sec.Get("aws_secret_access_key");
  if (id.empty()) return ProviderPtr();
  if (secret.empty())
    return Fail("partial AWS credentials in profile " + profile + ": aws_secret_access_key is missing");
  std::string token = sec.Get("aws_session_token");
  if (token.empty()) token = sec.Get("aws_security_token");
  return ProviderPtr(
      std::make_shared<StaticCredentialsProvider>(Credentials{id, secret, token, std::nullopt, "profile " + profile}));
}

Result<ProviderPtr> EnvironmentKeys(Clock* clock) {
  std::string id = Getenv("AWS_ACCESS_KEY_ID"), secret = Getenv("AWS_SECRET_ACCESS_KEY");
  if (id.empty()) return ProviderPtr();
  if (secret.empty()) return Fail("partial AWS credentials in the environment: AWS_SECRET_ACCESS_KEY is missing");
  std::string token = Getenv("AWS_SESSION_TOKEN");
  if (token.empty()) token = Getenv("AWS_SECURITY_TOKEN");
  Credentials c{id, secret, token, std::nullopt, "environment"};
  if (std::string exp = Getenv("AWS_CREDENTIAL_EXPIRATION"); !exp.empty()) {
    auto t = ParseIsoTime(exp);
    if (!t) return Fail(t.error().Wrap("invalid AWS_CREDENTIAL_EXPIRATION"));
    c.expires = *t;
  }
  return NewEnvironmentProvider(std::move(c), clock);
}

bool IsRoleProfile(const Profile& p) { return !p.Get("role_arn").empty() && p.Get("web_identity_token_file").empty(); }

// The last links: container credentials, then instance metadata. A failure
// reads as "no AWS credentials found", with what was checked.
class FallbackProvider : public CredentialsProvider {
 public:
  FallbackProvider(ProviderPtr imds, std::string profile) : imds_(std::move(imds)), profile_(std::move(profile)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    if (!imds_)
      return Fail(Error(ErrNoCredentials).Wrap("checked the environment and AWS profile \"" + profile_ + "\""));
    auto c = imds_->Retrieve(ctx);
    if (c) return c;
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    return Fail(Error(ErrNoCredentials)
                    .Wrap("checked the environment, AWS profile \"" + profile_ + "\" and instance metadata (" +
                          c.error().Text() + ")"));
  }

 private:
  ProviderPtr imds_;
  std::string profile_;
};

struct ChainBuilder {
  const SharedConfig& shared;
  const Config& base;  // region, transport, clock, endpoints: what STS and the portal need
  const ChainSettings& s;

  // STS is called in the profile's region when none is set otherwise.
  Config StsBase(const Profile* p) const {
    Config c = base;
    if (c.region.empty() && p) c.region = p->Get("region");
    if (c.region.empty()) c.region = "us-east-1";
    return c;
  }

  Result<ProviderPtr> Build() {
    if (!s.explicit_profile) {
      auto env = EnvironmentKeys(base.clock);
      if (!env || *env) return env;
    }
    std::optional<Profile> prof = shared.FindProfile(s.profile);
    if (prof && IsRoleProfile(*prof)) {
      std::set<std::string> visiting;
      return Role(*prof, visiting);
    }
    // Web identity from the environment comes before the shared files' keys,
    // as every pod with a service-account role relies on.
    if (auto w = WebIdentity(prof ? &*prof : nullptr, true); !w || *w) return w;
    if (prof) {
      auto own = ProfileProviders(*prof);
      if (!own || *own) return own;
    }
    if (!Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty() ||
        !Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty())
      return NewContainerProvider(base);
    bool disabled = ToLower(Getenv("AWS_EC2_METADATA_DISABLED")) == "true";
    return ProviderPtr(
        std::make_shared<FallbackProvider>(disabled ? nullptr : NewImdsProvider(base, s.imds), s.profile));
  }

  // AssumeRoleWithWebIdentity when a token file and a role are configured;
  // the environment's settings win over the profile's.
  Result<ProviderPtr> WebIdentity(const Profile* p, bool use_env) {
    auto get = [&](const char* env, const char* key) {
      std::string v = use_env ? Getenv(env) : "";
      if (v.empty() && p) v = p->Get(key);
      return v;
    };
    std::string file = get("AWS_WEB_IDENTITY_TOKEN_FILE", "web_identity_token_file");
    std::string role = get("AWS_ROLE_ARN", "role_arn");
    if (file.empty() || role.empty()) return ProviderPtr();
    return NewWebIdentityProvider(StsBase(p), ExpandPath(file), role,
                                  get("AWS_ROLE_SESSION_NAME", "role_session_name"));
  }

  // What a profile provides without assuming a role, in order.
  Result<ProviderPtr> ProfileProviders(const Profile& p) {
    if (!p.Get("sso_session").empty() || !p.Get("sso_start_url").empty()) return Sso(p);
    auto file_keys = SectionKeys(p.credentials_section, p.name);
    if (!file_keys || *file_keys) return file_keys;
    if (std::string cmd = p.Get("credential_process"); !cmd.empty()) return NewProcessProvider(cmd, p.name, base.clock);
    return SectionKeys(p.config_section, p.name);
  }

  // A source profile with keys is a key provider, even when it has a
  // role_arn of its own; only a source without keys assumes its role.
  Result<ProviderPtr> Source(const std::string& name, const std::string& of, std::set<std::string>& visiting) {
    auto prof = shared.FindProfile(name);
    if (!prof) return Fail("the AWS config profile (" + name + ") could not be found");
    if (!prof->Get("aws_access_key_id").empty() || !IsRoleProfile(*prof)) {
      auto w = WebIdentity(&*prof, false);
      if (!w || *w) return w;
      auto own = ProfileProviders(*prof);
      if (!own) return own;
      if (!*own) return Fail("AWS source profile " + name + " of profile " + of + " has no credentials");
      return own;
    }
    return Role(*prof, visiting);
  }

  Result<ProviderPtr> Role(const Profile& p, std::set<std::string>& visiting) {
    const std::string& name = p.name;
    if (visiting.count(name)) return Fail("AWS profile " + name + " is part of a source_profile loop");
    visiting.insert(name);
    std::string role = p.Get("role_arn"), src = p.Get("source_profile"), csrc = p.Get("credential_source");
    if (!src.empty() && !csrc.empty())
      return Fail("AWS profile " + name + " has both source_profile and credential_source; use one of them");
    ProviderPtr source;
    nlohmann::json key = {{"RoleArn", role}};
    if (!src.empty()) {
      key["SourceProfile"] = src;
      Result<ProviderPtr> sp = ProviderPtr();
      if (src == name) {
        sp = SectionKeys(p.section, name);
        if (sp && !*sp) return Fail("AWS profile " + name + " names itself as source_profile but has no keys");
      } else {
        sp = Source(src, name, visiting);
      }
      if (!sp) return Fail(sp.error());
      source = *sp;
    } else if (!csrc.empty()) {
      key["CredentialSource"] = csrc;
      if (csrc == "Environment") {
        auto env = EnvironmentKeys(base.clock);
        if (!env) return Fail(env.error());
        if (!*env) return Fail("credential_source Environment of profile " + name + ": no keys in the environment");
        source = *env;
      } else if (csrc == "EcsContainer") {
        source = NewContainerProvider(base);
      } else if (csrc == "Ec2InstanceMetadata") {
        source = NewImdsProvider(base, s.imds);
      } else {
        return Fail("AWS profile " + name + ": unsupported credential_source " + csrc);
      }
    } else {
      return Fail("AWS profile " + name + " has role_arn but neither source_profile nor credential_source");
    }

    AssumeRoleSettings rs;
    rs.role_arn = role;
    rs.session_name = p.Get("role_session_name");
    rs.external_id = p.Get("external_id");
    rs.source = name;
    rs.mfa_serial = p.Get("mfa_serial");
    rs.mfa_code = s.mfa_code;
    if (std::string d = p.Get("duration_seconds"); !d.empty()) {
      rs.duration_seconds = std::atoi(d.c_str());
      if (rs.duration_seconds <= 0) return Fail("AWS profile " + name + ": invalid duration_seconds \"" + d + "\"");
    }
    if (!rs.session_name.empty()) key["RoleSessionName"] = rs.session_name;
    if (!rs.external_id.empty()) key["ExternalId"] = rs.external_id;
    if (!rs.mfa_serial.empty()) key["SerialNumber"] = rs.mfa_serial;
    if (rs.duration_seconds > 0) key["DurationSeconds"] = rs.duration_seconds;
    if (!s.cache_dir.empty()) rs.cache_path = CredentialCachePath(s.cache_dir, key);
    Config assume_base = StsBase(&p);
    assume_base.credentials = source;
    return NewAssumeRoleProvider(assume_base, std::move(rs));
  }

  Result<ProviderPtr> Sso(const Profile& p) {
    SsoSettings ss;
    ss.profile = p.name;
    ss.account_id = p.Get("sso_account_id");
    ss.role_name = p.Get("sso_role_name");
    ss.cache_dir = s.cache_dir;
    if (std::string session = p.Get("sso_session"); !session.empty()) {
      const IniSection* sec = shared.SsoSession(session);
      if (!sec) return Fail("AWS profile " + p.name + ": sso-session " + session + " not found in the config file");
      ss.session_name = session;
      ss.start_url = sec->Get("sso_start_url");
      ss.region = sec->Get("sso_region");
    } else {
      ss.start_url = p.Get("sso_start_url");
      ss.region = p.Get("sso_region");
    }
    for (auto [k, val] : {std::pair{"sso_start_url", &ss.start_url},
                          {"sso_region", &ss.region},
                          {"sso_account_id", &ss.account_id},
                          {"sso_role_name", &ss.role_name}})
      if (val->empty()) return Fail("AWS profile " + p.name + " lacks " + k + " for IAM Identity Center");
    return NewSsoProvider(base, ss);
  }
};

}  // namespace

Result<std::shared_ptr<CredentialsProvider>> BuildCredentialChain(const SharedConfig& shared, const Config& base,
                                                                  const ChainSettings& s) {
  return ChainBuilder{shared, base, s}.Build();
}

}  // namespace vx::aws

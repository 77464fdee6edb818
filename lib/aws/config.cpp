#include "lib/aws/config.h"

#include <array>
#include <set>

#include "lib/aws/credential_providers.h"
#include "lib/aws/retry.h"
#include "lib/base/files.h"

namespace vx::aws {

LoadOption WithRegion(std::string region) {
  return [r = std::move(region)](LoadOptions& o) { o.region = r; };
}
LoadOption WithProfile(std::string profile) {
  return [p = std::move(profile)](LoadOptions& o) { o.profile = p; };
}
LoadOption WithHttpTransport(std::shared_ptr<HttpTransport> http) {
  return [h = std::move(http)](LoadOptions& o) { o.http = h; };
}
LoadOption WithClock(Clock* clock) {
  return [clock](LoadOptions& o) { o.clock = clock; };
}
LoadOption WithDebug(DebugSink sink) {
  return [s = std::move(sink)](LoadOptions& o) { o.debug = s; };
}

Result<Credentials> Config::RetrieveCredentials(const Context& ctx) const {
  if (!credentials) return Fail(Error(ErrNoCredentials));
  return credentials->Retrieve(ctx);
}

Config Config::WithRegion(std::string r) const {
  Config c = *this;
  c.region = std::move(r);
  return c;
}

namespace {

constexpr std::array<const ServiceInfo*, 11> kAllServices = {
    &services::kCloudFormation, &services::kSTS, &services::kIAM, &services::kOrganizations,
    &services::kSSOAdmin, &services::kSSO, &services::kSSOOIDC, &services::kSSM,
    &services::kLogs, &services::kLambda, &services::kS3};

bool Truthy(const std::string& v) {
  std::string l;
  for (char c : v) l.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  return l == "true";
}

std::string DnsSuffix(const std::string& region) {
  return region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
}

// Endpoints of the global services, by partition.
Endpoint GlobalEndpoint(const ServiceInfo& svc, const std::string& region) {
  bool cn = region.starts_with("cn-"), gov = region.starts_with("us-gov-");
  if (svc.config_key == "iam") {
    if (cn) return {"https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1", false};
    if (gov) return {"https://iam.us-gov.amazonaws.com", "us-gov-west-1", false};
    return {"https://iam.amazonaws.com", "us-east-1", false};
  }
  if (cn) return {"https://organizations.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1", false};
  if (gov) return {"https://organizations.us-gov-west-1.amazonaws.com", "us-gov-west-1", false};
  return {"https://organizations.us-east-1.amazonaws.com", "us-east-1", false};
}

struct ChainBuilder {
  const SharedConfig& shared;
  Config base;  // region, transport, clock, endpoints: what STS and the portal need

  // Credentials a profile names, or null when it names none.
  Result<std::shared_ptr<CredentialsProvider>> FromProfile(const std::string& name, std::set<std::string>& visiting) {
    auto prof = shared.FindProfile(name);
    if (!prof) return Fail("the AWS config profile (" + name + ") could not be found");
    if (visiting.count(name)) return Fail("AWS profile " + name + " is part of a source_profile loop");
    visiting.insert(name);
    const Profile& p = *prof;
    Config sts_base = base;
    if (std::string r = p.Get("region"); !r.empty() && base.region.empty()) sts_base.region = r;
    if (sts_base.region.empty()) sts_base.region = "us-east-1";

    if (std::string role = p.Get("role_arn"); !role.empty()) {
      if (!p.Get("mfa_serial").empty())
        return Fail("AWS profile " + name + " needs an MFA code (mfa_serial), which this program cannot ask for");
      AssumeRoleSettings s{role, p.Get("role_session_name"), p.Get("external_id"), 0, name};
      if (std::string d = p.Get("duration_seconds"); !d.empty()) s.duration_seconds = std::atoi(d.c_str());
      std::shared_ptr<CredentialsProvider> source;
      std::string src = p.Get("source_profile"), csrc = p.Get("credential_source");
      if (!src.empty()) {
        if (src == name) {
          auto st = StaticKeys(p);
          if (!st) return Fail("AWS profile " + name + " names itself as source_profile but has no keys");
          source = st;
        } else {
          auto sp = FromProfile(src, visiting);
          if (!sp) return Fail(sp.error());
          if (!*sp) return Fail("AWS source profile " + src + " of profile " + name + " has no credentials");
          source = *sp;
        }
      } else if (!csrc.empty()) {
        if (csrc == "Environment") {
          auto env = EnvKeys();
          if (!env) return Fail(env.error());
          if (!*env) return Fail("credential_source Environment of profile " + name + ": no keys in the environment");
          source = *env;
        } else if (csrc == "EcsContainer") {
          source = NewContainerProvider(base);
        } else if (csrc == "Ec2InstanceMetadata") {
          source = NewImdsProvider(base);
        } else {
          return Fail("AWS profile " + name + ": unsupported credential_source " + csrc);
        }
      } else if (std::string tf = p.Get("web_identity_token_file"); !tf.empty()) {
        return std::shared_ptr<CredentialsProvider>(
            NewWebIdentityProvider(sts_base, ExpandHome(tf), role, p.Get("role_session_name")));
      } else {
        return Fail("AWS profile " + name + " has role_arn but neither source_profile nor credential_source");
      }
      Config assume_base = sts_base;
      assume_base.credentials = source;
      return NewAssumeRoleProvider(assume_base, s);
    }

    if (!p.Get("sso_session").empty() || !p.Get("sso_start_url").empty()) return Sso(p);

    if (p.Get("aws_access_key_id").empty() != p.Get("aws_secret_access_key").empty())
      return Fail("partial AWS credentials in profile " + name + ": " +
                  (p.Get("aws_access_key_id").empty() ? "aws_access_key_id" : "aws_secret_access_key") +
                  " is missing");
    const IniSection* cred_section = shared.credentials.Find(name);
    if (cred_section && !cred_section->Get("aws_access_key_id").empty()) return StaticKeys(p);
    if (std::string cmd = p.Get("credential_process"); !cmd.empty()) return NewProcessProvider(cmd, name);
    if (!p.Get("aws_access_key_id").empty()) return StaticKeys(p);
    return std::shared_ptr<CredentialsProvider>();
  }

  Result<std::shared_ptr<CredentialsProvider>> Sso(const Profile& p) {
    SsoSettings s;
    s.profile = p.name;
    s.account_id = p.Get("sso_account_id");
    s.role_name = p.Get("sso_role_name");
    if (std::string session = p.Get("sso_session"); !session.empty()) {
      const IniSection* sec = shared.SsoSession(session);
      if (!sec) return Fail("AWS profile " + p.name + ": sso-session " + session + " not found in the config file");
      s.session_name = session;
      s.start_url = sec->Get("sso_start_url");
      s.region = sec->Get("sso_region");
    } else {
      s.start_url = p.Get("sso_start_url");
      s.region = p.Get("sso_region");
    }
    for (auto [key, val] : {std::pair{"sso_start_url", &s.start_url}, {"sso_region", &s.region},
                            {"sso_account_id", &s.account_id}, {"sso_role_name", &s.role_name}})
      if (val->empty()) return Fail("AWS profile " + p.name + " lacks " + key + " for IAM Identity Center");
    return NewSsoProvider(base, s);
  }

  std::shared_ptr<CredentialsProvider> StaticKeys(const Profile& p) {
    Credentials c{p.Get("aws_access_key_id"), p.Get("aws_secret_access_key"), p.Get("aws_session_token"),
                  std::nullopt, "profile " + p.name};
    if (!c.HasKeys()) return nullptr;
    return std::make_shared<StaticCredentialsProvider>(c);
  }

  static Result<std::shared_ptr<CredentialsProvider>> EnvKeys() {
    std::string id = Getenv("AWS_ACCESS_KEY_ID"), secret = Getenv("AWS_SECRET_ACCESS_KEY");
    std::string token = Getenv("AWS_SESSION_TOKEN");
    if (token.empty()) token = Getenv("AWS_SECURITY_TOKEN");
    if (id.empty() && secret.empty()) return std::shared_ptr<CredentialsProvider>();
    if (id.empty()) return Fail("partial AWS credentials in the environment: AWS_ACCESS_KEY_ID is missing");
    if (secret.empty()) return Fail("partial AWS credentials in the environment: AWS_SECRET_ACCESS_KEY is missing");
    return std::shared_ptr<CredentialsProvider>(
        std::make_shared<StaticCredentialsProvider>(Credentials{id, secret, token, std::nullopt, "environment"}));
  }
};

// The last links of the chain: container, then instance metadata; a
// failure of both reads as "no AWS credentials found".
class FallbackProvider : public CredentialsProvider {
 public:
  FallbackProvider(std::shared_ptr<CredentialsProvider> imds, std::string profile)
      : imds_(std::move(imds)), profile_(std::move(profile)) {}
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
  std::shared_ptr<CredentialsProvider> imds_;
  std::string profile_;
};

}  // namespace

Result<Endpoint> Config::ResolveEndpoint(const ServiceInfo& svc) const {
  if (!ignore_configured_endpoints) {
    std::string key(svc.config_key);
    std::string url;
    if (auto it = env_service_endpoints.find(key); it != env_service_endpoints.end()) url = it->second;
    if (url.empty())
      if (auto it = service_endpoints.find(key); it != service_endpoints.end()) url = it->second;
    if (url.empty()) url = endpoint_url;
    if (!url.empty()) {
      std::string signing = region;
      if (signing.empty()) signing = svc.global_region.empty() ? "us-east-1" : std::string(svc.global_region);
      return Endpoint{url, signing, true};
    }
  }
  if (!svc.global_region.empty()) return GlobalEndpoint(svc, region);
  if (region.empty()) return Fail("missing AWS region: set AWS_REGION or the region of the AWS profile");
  for (char c : region)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      return Fail("invalid AWS region \"" + region + "\"");
  return Endpoint{"https://" + std::string(svc.host_prefix) + "." + region + "." + DnsSuffix(region), region, false};
}

Result<Config> LoadDefaultConfig(const Context& ctx, std::vector<LoadOption> opts) {
  (void)ctx;
  LoadOptions o;
  for (auto& f : opts) f(o);
  auto shared = LoadSharedConfig();
  if (!shared) return Fail(shared.error());

  Config cfg;
  if (o.clock) cfg.clock = o.clock;
  cfg.debug = o.debug;
  cfg.retry_quota = std::make_shared<RetryQuota>();
  cfg.shared = std::make_shared<SharedConfig>(std::move(*shared));
  const SharedConfig& sc = *cfg.shared;

  bool explicit_profile = !o.profile.empty();
  cfg.profile = o.profile;
  if (cfg.profile.empty()) cfg.profile = Getenv("AWS_PROFILE");
  if (cfg.profile.empty()) cfg.profile = Getenv("AWS_DEFAULT_PROFILE");
  bool named = !cfg.profile.empty();
  if (!named) cfg.profile = "default";
  std::optional<Profile> prof = sc.FindProfile(cfg.profile);
  if (!prof && named) return Fail("the AWS config profile (" + cfg.profile + ") could not be found");
  Profile p = prof ? *prof : Profile{cfg.profile, {}};

  std::string ca_bundle = Getenv("AWS_CA_BUNDLE");
  if (ca_bundle.empty()) ca_bundle = p.Get("ca_bundle");
  cfg.http = o.http ? o.http : NewDefaultTransport(ExpandHome(ca_bundle));

  cfg.region = o.region;
  if (cfg.region.empty()) cfg.region = Getenv("AWS_REGION");
  if (cfg.region.empty()) cfg.region = Getenv("AWS_DEFAULT_REGION");
  if (cfg.region.empty()) cfg.region = p.Get("region");

  std::string attempts = Getenv("AWS_MAX_ATTEMPTS");
  if (attempts.empty()) attempts = p.Get("max_attempts");
  if (!attempts.empty()) {
    int n = std::atoi(attempts.c_str());
    if (n < 1) return Fail("invalid max_attempts \"" + attempts + "\"");
    cfg.max_attempts = n;
  }

  std::string ignore = Getenv("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (ignore.empty()) ignore = p.Get("ignore_configured_endpoint_urls");
  cfg.ignore_configured_endpoints = Truthy(ignore);
  cfg.endpoint_url = Getenv("AWS_ENDPOINT_URL");
  if (cfg.endpoint_url.empty()) cfg.endpoint_url = p.Get("endpoint_url");
  for (const ServiceInfo* svc : kAllServices) {
    std::string var = "AWS_ENDPOINT_URL_" + std::string(svc->env_suffix);
    if (std::string v = Getenv(var.c_str()); !v.empty()) cfg.env_service_endpoints[std::string(svc->config_key)] = v;
  }
  if (std::string services_name = p.Get("services"); !services_name.empty()) {
    const IniSection* sec = sc.Services(services_name);
    if (!sec) return Fail("AWS profile " + p.name + ": services section " + services_name + " not found");
    for (const auto& [svc, props] : sec->nested)
      if (auto it = props.find("endpoint_url"); it != props.end()) cfg.service_endpoints[svc] = it->second;
  }
  cfg.s3_addressing_style = p.section.GetNested("s3", "addressing_style");

  // Credentials, in the order of the AWS command-line tools.
  ChainBuilder chain{sc, cfg};
  std::shared_ptr<CredentialsProvider> provider;
  if (!explicit_profile) {
    auto env = ChainBuilder::EnvKeys();
    if (!env) return Fail(env.error());
    provider = *env;
  }
  if (!provider && prof) {
    std::set<std::string> visiting;
    auto fp = chain.FromProfile(cfg.profile, visiting);
    if (!fp) return Fail(fp.error());
    provider = *fp;
  }
  if (!provider) {
    std::string token_file = Getenv("AWS_WEB_IDENTITY_TOKEN_FILE"), role = Getenv("AWS_ROLE_ARN");
    if (!token_file.empty() && !role.empty()) {
      Config base = cfg;
      if (base.region.empty()) base.region = "us-east-1";
      provider = NewWebIdentityProvider(base, token_file, role, Getenv("AWS_ROLE_SESSION_NAME"));
    } else if (!Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty() ||
               !Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty()) {
      provider = NewContainerProvider(cfg);
    } else {
      bool disabled = Truthy(Getenv("AWS_EC2_METADATA_DISABLED"));
      provider = std::make_shared<FallbackProvider>(disabled ? nullptr : NewImdsProvider(cfg), cfg.profile);
    }
  }
  cfg.credentials = provider;
  cfg.Debug("aws: region \"" + cfg.region + "\", profile \"" + cfg.profile + "\"");
  return cfg;
}

}  // namespace vx::aws

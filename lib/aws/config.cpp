#include "lib/aws/config.h"

#include <array>

#include "lib/aws/credential_cache.h"
#include "lib/aws/credential_chain.h"
#include "lib/aws/rate_limiter.h"
#include "lib/aws/retry.h"
#include "lib/base/files.h"
#include "lib/base/text.h"

namespace vx::aws {

LoadOption WithRegion(std::string region) {
  return [r = std::move(region)](LoadOptions& o) { o.region = r; };
}
LoadOption WithProfile(std::string profile) {
  return [p = std::move(profile)](LoadOptions& o) { o.profile = p; };
}
LoadOption WithHttpTransport(std::shared_ptr<http::Doer> http) {
  return [h = std::move(http)](LoadOptions& o) { o.http = h; };
}
LoadOption WithClock(Clock* clock) {
  return [clock](LoadOptions& o) { o.clock = clock; };
}
LoadOption WithDebug(DebugSink sink) {
  return [s = std::move(sink)](LoadOptions& o) { o.debug = s; };
}
LoadOption WithRandom(Random* random) {
  return [random](LoadOptions& o) { o.random = random; };
}
LoadOption WithMfaCodeReader(MfaCodeReader reader) {
  return [r = std::move(reader)](LoadOptions& o) { o.mfa_code = r; };
}
LoadOption WithCredentialCacheDir(std::string dir) {
  return [d = std::move(dir)](LoadOptions& o) { o.credential_cache_dir = d; };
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
    &services::kCloudFormation, &services::kSTS,    &services::kIAM,     &services::kOrganizations,
    &services::kSSOAdmin,       &services::kSSO,    &services::kSSOOIDC, &services::kSSM,
    &services::kLogs,           &services::kLambda, &services::kS3};

bool Truthy(const std::string& v) { return ToLower(v) == "true"; }

// The environment variable, else the profile's key.
std::string Setting(const Profile& p, const char* env, const char* key) {
  std::string v = Getenv(env);
  return v.empty() ? p.Get(key) : v;
}

// A true/false setting; anything else is refused rather than guessed.
Result<bool> BoolSetting(const Profile& p, const char* env, const char* key) {
  std::string v = Setting(p, env, key);
  std::string l = ToLower(v);
  if (l.empty() || l == "false") return false;
  if (l == "true") return true;
  return Fail("invalid " + std::string(key) + " \"" + v + "\" (expected true or false)");
}

Result<RetryMode> RetryModeSetting(const Profile& p) {
  std::string v = Setting(p, "AWS_RETRY_MODE", "retry_mode");
  std::string l = ToLower(v);
  if (l.empty() || l == "standard" || l == "legacy") return RetryMode::kStandard;
  if (l == "adaptive") return RetryMode::kAdaptive;
  return Fail("invalid retry_mode \"" + v + "\" (expected standard, adaptive or legacy)");
}

}  // namespace

Result<Endpoint> Config::ResolveEndpoint(const ServiceInfo& svc) const {
  if (!ignore_configured_endpoints) {
    std::string key(svc.config_key);
    std::string url;
    if (auto it = env_service_endpoints.find(key); it != env_service_endpoints.end()) url = it->second;
    if (url.empty())
      if (auto it = service_endpoints.find(key); it != service_endpoints.end()) url = it->second;
    if (url.empty()) url = endpoint_url;
    // A configured endpoint is used as it is, FIPS and dual-stack settings
    // notwithstanding.
    if (!url.empty()) {
      std::string signing = region;
      if (signing.empty()) signing = svc.global_region.empty() ? "us-east-1" : std::string(svc.global_region);
      return Endpoint{url, signing, true};
    }
  }
  return PublishedEndpoint(svc, region, {use_fips, use_dualstack, sts_legacy_global});
}

std::string Config::SigningRegion(const ServiceInfo& svc) const {
  auto ep = ResolveEndpoint(svc);
  if (ep && (!ep->custom || !svc.global_region.empty())) return ep->signing_region;
  return region;
}

namespace {

// AWS_DEFAULT_PROFILE before AWS_PROFILE, as the AWS CLI reads them; an
// empty value counts as unset. A named profile must exist; "default" may not.
Result<Profile> ChooseProfile(const SharedConfig& sc, const LoadOptions& o, Config& cfg) {
  cfg.profile = o.profile;
  if (cfg.profile.empty()) cfg.profile = Getenv("AWS_DEFAULT_PROFILE");
  if (cfg.profile.empty()) cfg.profile = Getenv("AWS_PROFILE");
  bool named = !cfg.profile.empty();
  if (!named) cfg.profile = "default";
  std::optional<Profile> prof = sc.FindProfile(cfg.profile);
  if (!prof && named) return Fail("the AWS config profile (" + cfg.profile + ") could not be found");
  return prof ? *prof : Profile{cfg.profile, {}};
}

std::string ChooseRegion(const LoadOptions& o, const Profile& p) {
  std::string region = o.region;
  if (region.empty()) region = Getenv("AWS_REGION");
  if (region.empty()) region = Getenv("AWS_DEFAULT_REGION");
  if (region.empty()) region = p.Get("region");
  return region;
}

Status ReadRetrySettings(const Profile& p, Config& cfg) {
  if (std::string attempts = Setting(p, "AWS_MAX_ATTEMPTS", "max_attempts"); !attempts.empty()) {
    int n = std::atoi(attempts.c_str());
    if (n < 1) return Fail("invalid max_attempts \"" + attempts + "\"");
    cfg.max_attempts = n;
  }
  auto mode = RetryModeSetting(p);
  if (!mode) return Fail(mode.error());
  cfg.retry_mode = *mode;
  if (cfg.retry_mode == RetryMode::kAdaptive) cfg.rate_limiter = std::make_shared<ClientRateLimiter>(cfg.clock);
  return Ok();
}

// FIPS and dual-stack choices and the configured endpoint URLs: global, per
// service from the environment and from the profile's services section.
Status ReadEndpointSettings(const SharedConfig& sc, const Profile& p, Config& cfg) {
  auto fips = BoolSetting(p, "AWS_USE_FIPS_ENDPOINT", "use_fips_endpoint");
  if (!fips) return Fail(fips.error());
  auto dual = BoolSetting(p, "AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint");
  if (!dual) return Fail(dual.error());
  cfg.use_fips = *fips;
  cfg.use_dualstack = *dual;
  std::string sts = Setting(p, "AWS_STS_REGIONAL_ENDPOINTS", "sts_regional_endpoints");
  if (std::string l = ToLower(sts); l == "legacy") cfg.sts_legacy_global = true;
  else if (!l.empty() && l != "regional")
    return Fail("invalid sts_regional_endpoints \"" + sts + "\" (expected legacy or regional)");

  cfg.ignore_configured_endpoints =
      Truthy(Setting(p, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls"));
  cfg.endpoint_url = Setting(p, "AWS_ENDPOINT_URL", "endpoint_url");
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
  return Ok();
}

Status BuildCredentials(const SharedConfig& sc, const Profile& p, const LoadOptions& o, Config& cfg) {
  ChainSettings chain;
  chain.profile = cfg.profile;
  chain.explicit_profile = !o.profile.empty();
  chain.mfa_code = o.mfa_code ? o.mfa_code : MfaCodeReader(ReadMfaCodeFromTerminal);
  chain.cache_dir = o.credential_cache_dir ? *o.credential_cache_dir : DefaultCredentialCacheDir();
  auto imds = ResolveImdsSettings(p);
  if (!imds) return Fail(imds.error());
  chain.imds = *imds;
  auto provider = BuildCredentialChain(sc, cfg, chain);
  if (!provider) return Fail(provider.error());
  cfg.credentials = *provider;
  return Ok();
}

}  // namespace

Result<Config> LoadDefaultConfig(const Context& ctx, std::vector<LoadOption> opts) {
  (void)ctx;
  LoadOptions o;
  for (auto& f : opts) f(o);
  auto shared = LoadSharedConfig();
  if (!shared) return Fail(shared.error());

  Config cfg;
  if (o.clock) cfg.clock = o.clock;
  if (o.random) cfg.random = o.random;
  cfg.debug = o.debug;
  cfg.retry_quota = std::make_shared<RetryQuota>();
  cfg.shared = std::make_shared<SharedConfig>(std::move(*shared));
  const SharedConfig& sc = *cfg.shared;

  auto p = ChooseProfile(sc, o, cfg);
  if (!p) return Fail(p.error());
  // Set but empty names no bundle: refused rather than read as "unset".
  if (HasEnv("AWS_CA_BUNDLE") && Getenv("AWS_CA_BUNDLE").empty())
    return Fail("AWS_CA_BUNDLE is set but empty: set it to a CA bundle file or unset it");
  cfg.http = o.http ? o.http : NewDefaultTransport(ExpandHome(Setting(*p, "AWS_CA_BUNDLE", "ca_bundle")));
  cfg.region = ChooseRegion(o, *p);
  if (auto st = ReadRetrySettings(*p, cfg); !st) return Fail(st.error());
  if (auto st = ReadEndpointSettings(sc, *p, cfg); !st) return Fail(st.error());
  if (auto st = BuildCredentials(sc, *p, o, cfg); !st) return Fail(st.error());
  cfg.Debug("aws: region \"" + cfg.region + "\", profile \"" + cfg.profile + "\"");
  return cfg;
}

}  // namespace vx::aws

// The AWS configuration of one command: region, credentials and endpoints
// resolved the way the AWS command-line tools resolve them. Load it once per
// command with LoadDefaultConfig and build every service client from it;
// copies share the credential cache.
//
//   auto cfg = vx::aws::LoadDefaultConfig(ctx);
//   if (!cfg) return Fail(cfg.error());
//   vx::aws::sts::Client sts(*cfg);
//   auto id = sts.GetCallerIdentity(ctx, {});
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/credentials.h"
#include "lib/aws/endpoints.h"
#include "lib/aws/http.h"
#include "lib/aws/service.h"
#include "lib/aws/shared_config.h"
#include "lib/base/clock.h"
#include "lib/base/random.h"

namespace vx::aws {

// Receives one line of diagnostics (never secrets); wire it to the
// program's debug log.
using DebugSink = std::function<void(const std::string&)>;

class RetryQuota;
class ClientRateLimiter;

// How failed requests are retried. "legacy" reads as standard.
enum class RetryMode { kStandard, kAdaptive };

struct Config {
  std::string region{};
  std::string profile{};  // the profile in use ("default" when none named)
  std::shared_ptr<CredentialsProvider> credentials{};
  std::shared_ptr<http::Doer> http{};
  Clock* clock = &SystemClock();
  Random* random = &SystemRandom();  // retry jitter
  int max_attempts = 3;
  RetryMode retry_mode = RetryMode::kStandard;
  DebugSink debug{};

  // Endpoint settings from the environment and the profile.
  bool ignore_configured_endpoints = false;
  std::string endpoint_url{};                              // AWS_ENDPOINT_URL or the profile's endpoint_url
  std::map<std::string, std::string> service_endpoints{};  // by ServiceInfo::config_key
  std::map<std::string, std::string> env_service_endpoints{};
  std::string s3_addressing_style{};  // the profile's s3 addressing_style: "", "auto", "path", "virtual"
  bool use_fips = false;              // AWS_USE_FIPS_ENDPOINT / use_fips_endpoint
  bool use_dualstack = false;         // AWS_USE_DUALSTACK_ENDPOINT / use_dualstack_endpoint
  bool sts_legacy_global = false;     // AWS_STS_REGIONAL_ENDPOINTS / sts_regional_endpoints = legacy

  std::shared_ptr<RetryQuota> retry_quota{};
  // Adaptive mode: slows the sending rate after throttling. Shared by copies.
  std::shared_ptr<ClientRateLimiter> rate_limiter{};
  // Difference between the services' clocks and ours, learnt from a
  // clock-skew answer; signatures are dated with it. Shared by copies.
  std::shared_ptr<std::atomic<int64_t>> clock_offset_ms = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<const SharedConfig> shared{};

  // Credentials from the provider chain; ErrNoCredentials when none.
  Result<Credentials> RetrieveCredentials(const Context& ctx) const;
  // Where a client of this service sends its requests.
  Result<Endpoint> ResolveEndpoint(const ServiceInfo& svc) const;
  // The region its requests are signed for: the published endpoint's (a
  // global service's, or us-east-1 for the global STS endpoint); for a
  // configured endpoint the configured region. Empty when there is none.
  std::string SigningRegion(const ServiceInfo& svc) const;
  // The same configuration in another region (same credentials).
  Config WithRegion(std::string r) const;
  void Debug(const std::string& line) const {
    if (debug) debug(line);
  }
};

struct LoadOptions {
  std::string region{};   // overrides the environment and the profile
  std::string profile{};  // overrides AWS_PROFILE; environment keys are then ignored
  std::shared_ptr<http::Doer> http{};
  Clock* clock = nullptr;
  Random* random = nullptr;
  DebugSink debug{};
  // Asks for MFA codes; default: a hidden prompt on the terminal.
  MfaCodeReader mfa_code{};
  // Where assumed-role and SSO role credentials are kept between commands;
  // default ~/.aws/vx/cache, empty: not kept.
  std::optional<std::string> credential_cache_dir{};
};
using LoadOption = std::function<void(LoadOptions&)>;
LoadOption WithRegion(std::string region);
LoadOption WithProfile(std::string profile);
LoadOption WithHttpTransport(std::shared_ptr<http::Doer> http);
LoadOption WithClock(Clock* clock);
LoadOption WithDebug(DebugSink sink);
LoadOption WithRandom(Random* random);
LoadOption WithMfaCodeReader(MfaCodeReader reader);
LoadOption WithCredentialCacheDir(std::string dir);

// Reads the environment and the shared files and builds the credential
// chain. Fails for malformed files or a named profile that does not exist;
// missing credentials only show when they are retrieved.
Result<Config> LoadDefaultConfig(const Context& ctx, std::vector<LoadOption> opts = {});

}  // namespace vx::aws

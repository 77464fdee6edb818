// The providers of the credential chain. LoadDefaultConfig picks and wires
// them; they are public for tests and for callers with special needs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/aws/config.h"
#include "lib/aws/credentials.h"

namespace vx::aws {

// Runs a profile's credential_process command (through /bin/sh, as the
// user wrote it) and reads its JSON answer (Version 1). The answer serves
// until it expires (CachingCredentialsProvider); an expired one is refused.
std::shared_ptr<CredentialsProvider> NewProcessProvider(std::string command, std::string profile,
                                                        Clock* clock = &SystemClock());
// Parses a credential_process answer; exposed for tests.
Result<Credentials> ParseProcessOutput(std::string_view out, const std::string& source);

// Reads the code on the terminal without echoing it.
Result<std::string> ReadMfaCodeFromTerminal(const std::string& message);

struct AssumeRoleSettings {
  std::string role_arn{};
  std::string session_name{};  // empty: "vx-session-<ms since epoch>"
  std::string external_id{};
  int duration_seconds = 0;
  std::string source{};      // profile name, for messages
  std::string mfa_serial{};  // set: the code is asked with mfa_code
  MfaCodeReader mfa_code{};
  std::string cache_path{};  // set: the credentials are kept in this file
};
// Assumes a role with the source credentials in `base` (its STS endpoint,
// region and transport).
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(Config base, AssumeRoleSettings s);

// Keys from AWS_ACCESS_KEY_ID and friends; with AWS_CREDENTIAL_EXPIRATION
// they are refused once that time has passed.
std::shared_ptr<CredentialsProvider> NewEnvironmentProvider(Credentials c, Clock* clock);

// AssumeRoleWithWebIdentity with the token read from token_file on each
// refresh.
std::shared_ptr<CredentialsProvider> NewWebIdentityProvider(Config base, std::string token_file, std::string role_arn,
                                                            std::string session_name);

struct SsoSettings {
  std::string session_name{};  // sso_session; empty for the legacy form
  std::string start_url{};
  std::string region{};  // sso_region
  std::string account_id{};
  std::string role_name{};
  std::string profile{};
  std::string cache_dir{};  // set: role credentials are kept there
};
// Reads the cached access token (~/.aws/sso/cache/<sha1>.json), refreshes it
// when it has expired and can be refreshed, then asks the portal for role
// credentials.
std::shared_ptr<CredentialsProvider> NewSsoProvider(Config base, SsoSettings s);
// The token cache file for a session name (or a legacy start URL).
std::string SsoCachePath(const std::string& session_or_start_url);

// Container credentials from AWS_CONTAINER_CREDENTIALS_FULL_URI or
// _RELATIVE_URI, with the optional authorization token.
std::shared_ptr<CredentialsProvider> NewContainerProvider(Config base);
struct ImdsSettings {
  std::string endpoint = "http://169.254.169.254";
  bool v1_disabled = false;                 // never read without a session token
  std::chrono::milliseconds timeout{1000};  // per request
  int attempts = 1;                         // per request, after failures and 5xx answers
};
// From AWS_EC2_METADATA_SERVICE_ENDPOINT(_MODE), AWS_EC2_METADATA_V1_DISABLED,
// AWS_METADATA_SERVICE_TIMEOUT (seconds), AWS_METADATA_SERVICE_NUM_ATTEMPTS
// and the profile's ec2_metadata_* / metadata_service_* settings.
Result<ImdsSettings> ResolveImdsSettings(const Profile& p);
// Instance metadata: token, role name, role credentials. Each request gives
// up after the timeout (one second unless set), as the official tools do, so
// a machine outside EC2 fails fast.
std::shared_ptr<CredentialsProvider> NewImdsProvider(Config base, ImdsSettings s = {});

}  // namespace vx::aws

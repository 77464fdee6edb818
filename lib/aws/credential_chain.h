// The order in which credentials are looked for, as the AWS command-line
// tools document it: environment keys, the profile's role, web identity,
// IAM Identity Center, the credentials file's keys, credential_process, the
// config file's keys, then container credentials and instance metadata.
#pragma once

#include <memory>
#include <string>

#include "lib/aws/config.h"
#include "lib/aws/credential_providers.h"
#include "lib/aws/shared_config.h"

namespace vx::aws {

struct ChainSettings {
  std::string profile = "default";
  bool explicit_profile = false;  // named by the caller: environment keys are set aside
  MfaCodeReader mfa_code{};
  std::string cache_dir{};  // empty: no credentials kept between commands
  ImdsSettings imds{};
};

// The provider for the whole chain. Fails for settings that contradict
// each other or name what does not exist; missing credentials show when
// they are retrieved (ErrNoCredentials).
Result<std::shared_ptr<CredentialsProvider>> BuildCredentialChain(const SharedConfig& shared, const Config& base,
                                                                  const ChainSettings& s);

}  // namespace vx::aws

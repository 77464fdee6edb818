// Secret provider configuration goes to SSM Parameter Store as SecureString;
// only its name or "awsssm://" reference is ever shown or passed on.
#pragma once

#include <string>

#include "lib/aws/config.h"

namespace vx::oss::cmd::provider {

// Overwrites the parameter with the value (never logged).
Status PutSecret(const Context& ctx, const aws::Config& cfg, const std::string& name, const std::string& value);

// Asks for a secret at a hidden prompt ("<key>:") whose help is `help`.
Result<std::string> AskSecret(const std::string& key, const std::string& help);

}  // namespace vx::oss::cmd::provider

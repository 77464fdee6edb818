#include "oss/cmd/command/provider/secrets.h"

#include "lib/aws/ssm.h"
#include "lib/prompt/prompt.h"

namespace vx::oss::cmd::provider {

Status PutSecret(const Context& ctx, const aws::Config& cfg, const std::string& name, const std::string& value) {
  aws::ssm::Client ssm(cfg);
  auto out = ssm.PutParameter(ctx, {.Name = name, .Value = value, .Type = "SecureString", .Overwrite = true});
  if (!out) return Fail(out.error());
  return Ok();
}

Result<std::string> AskSecret(const std::string& key, const std::string& help) {
  return prompt::Password(key + ":", help);
}

}  // namespace vx::oss::cmd::provider

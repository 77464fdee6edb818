// AWS Systems Manager Parameter Store: writing a (secret) parameter.
#pragma once

#include <cstdint>
#include <string>

#include "lib/aws/client.h"

namespace vx::aws::ssm {

struct PutParameterInput {
  std::string Name{};
  std::string Value{};  // may be a secret: never logged
  std::string Type{};   // "String", "StringList" or "SecureString"
  bool Overwrite = false;
  std::string Description{};
  std::string KeyId{};  // KMS key for SecureString; empty: the account default
};
struct PutParameterOutput {
  int64_t Version = 0;
  std::string Tier{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kSSM) {}
  Result<PutParameterOutput> PutParameter(const Context& ctx, const PutParameterInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::ssm

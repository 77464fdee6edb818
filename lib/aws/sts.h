// AWS STS: who am I, and role assumption for the credential chain.
#pragma once

#include <string>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"

namespace vx::aws::sts {

struct GetCallerIdentityInput {};
struct GetCallerIdentityOutput {
  std::string Account{};
  std::string Arn{};
  std::string UserId{};
};

struct AssumeRoleInput {
  std::string RoleArn{};
  std::string RoleSessionName{};
  std::string ExternalId{};
  std::string SerialNumber{};  // MFA device, with TokenCode
  std::string TokenCode{};
  int DurationSeconds = 0;  // 0: the service default
};
struct AssumeRoleOutput {
  aws::Credentials Credentials{};  // with expiry
  std::string AssumedRoleArn{};
  std::string AssumedRoleId{};
};

struct AssumeRoleWithWebIdentityInput {
  std::string RoleArn{};
  std::string RoleSessionName{};
  std::string WebIdentityToken{};
  int DurationSeconds = 0;
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kSTS) {}
  Result<GetCallerIdentityOutput> GetCallerIdentity(const Context& ctx, const GetCallerIdentityInput& in = {}) const;
  Result<AssumeRoleOutput> AssumeRole(const Context& ctx, const AssumeRoleInput& in) const;
  // Unsigned: the token is the proof.
  Result<AssumeRoleOutput> AssumeRoleWithWebIdentity(const Context& ctx,
                                                     const AssumeRoleWithWebIdentityInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::sts

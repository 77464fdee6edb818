// The IAM Identity Center portal and token service, as the credential chain
// uses them for sso_session profiles: role credentials for a cached access
// token, and the refresh of an expired token.
#pragma once

#include <string>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"

namespace vx::aws::sso {

struct GetRoleCredentialsInput {
  std::string AccessToken{};  // secret
  std::string AccountId{};
  std::string RoleName{};
};
struct GetRoleCredentialsOutput {
  aws::Credentials Credentials{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kSSO) {}
  Result<GetRoleCredentialsOutput> GetRoleCredentials(const Context& ctx, const GetRoleCredentialsInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::sso

namespace vx::aws::ssooidc {

struct CreateTokenInput {
  std::string ClientId{};
  std::string ClientSecret{};  // secret
  std::string GrantType{};     // "refresh_token"
  std::string RefreshToken{};  // secret
};
struct CreateTokenOutput {
  std::string AccessToken{};
  std::string RefreshToken{};
  int64_t ExpiresIn = 0;  // seconds
  std::string TokenType{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kSSOOIDC) {}
  Result<CreateTokenOutput> CreateToken(const Context& ctx, const CreateTokenInput& in) const;

 private:
  ServiceClient c_;
};

}  // namespace vx::aws::ssooidc

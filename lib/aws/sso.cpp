#include "lib/aws/sso.h"

#include "lib/aws/protocol.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"

namespace vx::aws::sso {

Result<GetRoleCredentialsOutput> Client::GetRoleCredentials(const Context& ctx,
                                                            const GetRoleCredentialsInput& in) const {
  http::Request req;
  req.method = "GET";
  req.url = "/federation/credentials?" + BuildQuery({{"account_id", in.AccountId}, {"role_name", in.RoleName}});
  req.headers.Set("x-amz-sso_bearer_token", in.AccessToken);
  auto j = CallForJson(c_, ctx, std::move(req), "GetRoleCredentials", /*anonymous=*/true);
  if (!j) return Fail(j.error());
  DecodeErrors errs("SSO GetRoleCredentials");
  JsonFields rc = JsonFields(*j, "", errs).Obj("roleCredentials");
  GetRoleCredentialsOutput out;
  out.Credentials.access_key_id = rc.Str("accessKeyId");
  out.Credentials.secret_access_key = rc.Str("secretAccessKey");
  out.Credentials.session_token = rc.Str("sessionToken");
  if (int64_t exp = rc.Int("expiration"); exp > 0) out.Credentials.expires = FromUnixMillis(exp);
  if (!errs.Ok()) return Fail(errs.ToError());
  if (!out.Credentials.HasKeys()) return Fail("decoding SSO GetRoleCredentials answer: roleCredentials: missing keys");
  return out;
}

}  // namespace vx::aws::sso

namespace vx::aws::ssooidc {

Result<CreateTokenOutput> Client::CreateToken(const Context& ctx, const CreateTokenInput& in) const {
  http::Request req;
  req.method = "POST";
  req.url = "/token";
  req.headers.Set("Content-Type", "application/json");
  req.body = nlohmann::json{{"clientId", in.ClientId},
                            {"clientSecret", in.ClientSecret},
                            {"grantType", in.GrantType},
                            {"refreshToken", in.RefreshToken}}
                 .dump();
  auto j = CallForJson(c_, ctx, std::move(req), "CreateToken", /*anonymous=*/true);
  if (!j) return Fail(j.error());
  DecodeErrors errs("SSO OIDC CreateToken");
  JsonFields f(*j, "", errs);
  CreateTokenOutput out{f.Str("accessToken"), f.Str("refreshToken"), f.Int("expiresIn"), f.Str("tokenType")};
  if (!errs.Ok()) return Fail(errs.ToError());
  if (out.AccessToken.empty()) return Fail("decoding SSO OIDC CreateToken answer: missing accessToken");
  return out;
}

}  // namespace vx::aws::ssooidc

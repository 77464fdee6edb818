#include "lib/aws/sts.h"

#include "lib/aws/protocol.h"
#include "lib/aws/timeutil.h"

namespace vx::aws::sts {

namespace {
constexpr std::string_view kVersion = "2011-06-15";

Result<AssumeRoleOutput> DecodeAssumed(const XmlAnswer& ans, const char* action, const std::string& source) {
  DecodeErrors errs(std::string("STS ") + action);
  pugi::xml_node c = ans.result.child("Credentials");
  AssumeRoleOutput out;
  out.Credentials.access_key_id = XmlText(c, "AccessKeyId");
  out.Credentials.secret_access_key = XmlText(c, "SecretAccessKey");
  out.Credentials.session_token = XmlText(c, "SessionToken");
  out.Credentials.source = source;
  if (std::string exp = XmlText(c, "Expiration"); !exp.empty()) {
    auto t = ParseIsoTime(exp);
    if (!t) errs.Add("Credentials.Expiration", t.error().Text());
    else out.Credentials.expires = *t;
  }
  out.AssumedRoleArn = XmlText(ans.result.child("AssumedRoleUser"), "Arn");
  out.AssumedRoleId = XmlText(ans.result.child("AssumedRoleUser"), "AssumedRoleId");
  if (!out.Credentials.HasKeys()) errs.Add("Credentials", "missing access key");
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}
}  // namespace

Result<GetCallerIdentityOutput> Client::GetCallerIdentity(const Context& ctx, const GetCallerIdentityInput&) const {
  auto ans = CallQuery(c_, ctx, "GetCallerIdentity", kVersion, {});
  if (!ans) return Fail(ans.error());
  GetCallerIdentityOutput out;
  out.Account = XmlText((*ans)->result, "Account");
  out.Arn = XmlText((*ans)->result, "Arn");
  out.UserId = XmlText((*ans)->result, "UserId");
  return out;
}

Result<AssumeRoleOutput> Client::AssumeRole(const Context& ctx, const AssumeRoleInput& in) const {
  QueryParams p = {{"RoleArn", in.RoleArn}, {"RoleSessionName", in.RoleSessionName}};
  if (!in.ExternalId.empty()) p.emplace_back("ExternalId", in.ExternalId);
  if (!in.SerialNumber.empty()) p.emplace_back("SerialNumber", in.SerialNumber);
  if (!in.TokenCode.empty()) p.emplace_back("TokenCode", in.TokenCode);
  if (in.DurationSeconds > 0) p.emplace_back("DurationSeconds", std::to_string(in.DurationSeconds));
  auto ans = CallQuery(c_, ctx, "AssumeRole", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  return DecodeAssumed(**ans, "AssumeRole", "assume role " + in.RoleArn);
}

Result<AssumeRoleOutput> Client::AssumeRoleWithWebIdentity(const Context& ctx,
                                                           const AssumeRoleWithWebIdentityInput& in) const {
  QueryParams p = {
      {"RoleArn", in.RoleArn}, {"RoleSessionName", in.RoleSessionName}, {"WebIdentityToken", in.WebIdentityToken}};
  if (in.DurationSeconds > 0) p.emplace_back("DurationSeconds", std::to_string(in.DurationSeconds));
  auto ans = CallQuery(c_, ctx, "AssumeRoleWithWebIdentity", kVersion, std::move(p), /*anonymous=*/true);
  if (!ans) return Fail(ans.error());
  return DecodeAssumed(**ans, "AssumeRoleWithWebIdentity", "web identity " + in.RoleArn);
}

}  // namespace vx::aws::sts

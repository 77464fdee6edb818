#include "lib/aws/organizations.h"

#include "lib/aws/protocol.h"

namespace vx::aws::organizations {

namespace {
constexpr std::string_view kTarget = "AWSOrganizationsV20161128";
}

Result<DescribeOrganizationOutput> Client::DescribeOrganization(const Context& ctx,
                                                                const DescribeOrganizationInput&) const {
  auto j = CallJson(c_, ctx, kTarget, "DescribeOrganization", nlohmann::json::object());
  if (!j) return Fail(j.error());
  DecodeErrors errs("Organizations DescribeOrganization");
  JsonFields o = JsonFields(*j, "", errs).Obj("Organization");
  DescribeOrganizationOutput out;
  out.Organization = {o.Str("Id"),
                      o.Str("Arn"),
                      o.Str("FeatureSet"),
                      o.Str("MasterAccountArn"),
                      o.Str("MasterAccountId"),
                      o.Str("MasterAccountEmail")};
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}

Result<DescribeAccountOutput> Client::DescribeAccount(const Context& ctx, const DescribeAccountInput& in) const {
  auto j = CallJson(c_, ctx, kTarget, "DescribeAccount", {{"AccountId", in.AccountId}});
  if (!j) return Fail(j.error());
  DecodeErrors errs("Organizations DescribeAccount");
  JsonFields a = JsonFields(*j, "", errs).Obj("Account");
  DescribeAccountOutput out;
  out.Account = {a.Str("Id"),     a.Str("Arn"),          a.Str("Email"),          a.Str("Name"),
                 a.Str("Status"), a.Str("JoinedMethod"), a.Num("JoinedTimestamp")};
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}

}  // namespace vx::aws::organizations

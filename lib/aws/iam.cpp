#include "lib/aws/iam.h"

#include "lib/aws/protocol.h"
#include "lib/aws/uri.h"

namespace vx::aws::iam {

Result<GetRoleOutput> Client::GetRole(const Context& ctx, const GetRoleInput& in) const {
  auto ans = CallQuery(c_, ctx, "GetRole", "2010-05-08", {{"RoleName", in.RoleName}});
  if (!ans) return Fail(ans.error());
  pugi::xml_node r = (*ans)->result.child("Role");
  GetRoleOutput out;
  out.Role.RoleName = XmlText(r, "RoleName");
  out.Role.RoleId = XmlText(r, "RoleId");
  out.Role.Arn = XmlText(r, "Arn");
  out.Role.Path = XmlText(r, "Path");
  out.Role.CreateDate = XmlText(r, "CreateDate");
  out.Role.Description = XmlText(r, "Description");
  out.Role.AssumeRolePolicyDocument = UriDecode(XmlText(r, "AssumeRolePolicyDocument"));
  return out;
}

}  // namespace vx::aws::iam

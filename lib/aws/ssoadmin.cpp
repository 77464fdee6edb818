#include "lib/aws/ssoadmin.h"

#include "lib/aws/protocol.h"

namespace vx::aws::ssoadmin {

Result<ListInstancesOutput> Client::ListInstances(const Context& ctx, const ListInstancesInput& in) const {
  nlohmann::json body = nlohmann::json::object();
  if (in.MaxResults > 0) body["MaxResults"] = in.MaxResults;
  if (!in.NextToken.empty()) body["NextToken"] = in.NextToken;
  auto j = CallJson(c_, ctx, "SWBExternalService", "ListInstances", body);
  if (!j) return Fail(j.error());
  DecodeErrors errs("SSO Admin ListInstances");
  JsonFields f(*j, "", errs);
  ListInstancesOutput out;
  for (const auto& i : f.List("Instances"))
    out.Instances.push_back(
        {i.Str("InstanceArn"), i.Str("IdentityStoreId"), i.Str("OwnerAccountId"), i.Str("Name"), i.Str("Status")});
  out.NextToken = f.Str("NextToken");
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}

}  // namespace vx::aws::ssoadmin

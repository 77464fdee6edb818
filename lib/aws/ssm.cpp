#include "lib/aws/ssm.h"

#include "lib/aws/protocol.h"

namespace vx::aws::ssm {

Result<PutParameterOutput> Client::PutParameter(const Context& ctx, const PutParameterInput& in) const {
  nlohmann::json body = {{"Name", in.Name}, {"Value", in.Value}, {"Overwrite", in.Overwrite}};
  if (!in.Type.empty()) body["Type"] = in.Type;
  if (!in.Description.empty()) body["Description"] = in.Description;
  if (!in.KeyId.empty()) body["KeyId"] = in.KeyId;
  auto j = CallJson(c_, ctx, "AmazonSSM", "PutParameter", body);
  if (!j) return Fail(j.error());
  DecodeErrors errs("SSM PutParameter");
  JsonFields f(*j, "", errs);
  PutParameterOutput out{f.Int("Version"), f.Str("Tier")};
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}

}  // namespace vx::aws::ssm

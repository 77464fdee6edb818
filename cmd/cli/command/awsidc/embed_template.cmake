# Writes the trust-policy template into a C++ source as a string constant.
file(READ ${IN} _body)
file(WRITE ${OUT} "// Generated from trust_policy_cloudformation.yaml.\n#include <string_view>\nnamespace vx::cmd::awsidc {\nstd::string_view TrustPolicyTemplateResource() {\n  static constexpr std::string_view kBody = R\"vxtemplate(${_body})vxtemplate\";\n  return kBody;\n}\n}  // namespace vx::cmd::awsidc\n")

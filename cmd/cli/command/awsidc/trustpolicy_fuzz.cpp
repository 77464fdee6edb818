// Any principal or external ID stays a value inside its double-quoted YAML
// string: the rendered template keeps one trust statement, and valid UTF-8
// values read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include <yaml-cpp/yaml.h>

#include "cmd/cli/command/awsidc/trustpolicy.h"

namespace {

bool ValidUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string v(reinterpret_cast<const char*>(data), size);
  if (v.empty() || v.find('\0') != std::string::npos) return 0;
  vx::cmd::awsidc::TrustPolicyCloudformation t;
  t.VelmoraCloudPrincipal = v;
  t.ExternalID = v;
  auto body = t.getTemplate();
  if (!body) __builtin_trap();
  try {
    YAML::Node doc = YAML::Load(*body);
    auto stmt =
        doc["Resources"]["VelmoraCloudIDCManagementRole"]["Properties"]["AssumeRolePolicyDocument"]["Statement"];
    if (stmt.size() != 1) __builtin_trap();
    if (stmt[0]["Action"].as<std::string>() != "sts:AssumeRole") __builtin_trap();
    if (ValidUTF8(v) && stmt[0]["Principal"]["AWS"].as<std::string>() != v) __builtin_trap();
  } catch (const YAML::Exception&) {
    if (ValidUTF8(v)) __builtin_trap();  // only invalid bytes may make the document unreadable
  }
  return 0;
}

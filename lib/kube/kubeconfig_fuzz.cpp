// Fuzzes the parsers of outside documents: kubeconfig YAML and the
// ExecCredential JSON that credential plug-ins print.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/base/rfc3339.h"
#include "lib/kube/config.h"
#include "lib/kube/exec_credential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto kc = vx::kube::ParseKubeconfig(text, "/nonexistent");
  if (kc) {
    for (const auto& [name, ctx] : kc->contexts) (void)vx::kube::ConfigForContext(*kc, name);
  }
  (void)vx::kube::ParseExecCredential(text, "client.authentication.k8s.io/v1");
  (void)vx::ParseRFC3339TimePoint(text);
  return 0;
}

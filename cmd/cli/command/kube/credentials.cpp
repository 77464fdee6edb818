// `vx kube credentials`: kubectl's credential plug-in. It runs before every
// kubectl command, so it does only what the answer needs: read the login
// and organization, make a key, and one signing request.
#include <cstdio>

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/command/kube/exec_credential.h"
#include "pkg/clientcert/service.h"

namespace vx::cmd::kube {

Status Credentials(const cli::CommandContext& cmd) {
  auto issued = clientcert::IssueForCurrentOrganization(cmd.Ctx(), cmd.String("api-url"));
  if (!issued) return Fail(issued.error());
  std::string doc = ExecCredentialJSON(issued->cert_pem, issued->key_pem) + "\n";
  if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
    return Fail("writing credentials to standard output failed");
  }
  return Ok();
}

}  // namespace vx::cmd::kube

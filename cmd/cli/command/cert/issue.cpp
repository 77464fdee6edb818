// `vx cert issue` (development builds): issue a client certificate by hand,
// print it, and save it and its key on request.
#include <sys/stat.h>

#include "cmd/cli/context.h"
#include "cmd/cli/output.h"
#include "lib/base/files.h"
#include "lib/x509/x509.h"
#include "pkg/clientcert/service.h"

namespace vx::cmd::cert {

namespace {

mode_t CurrentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

Status Issue(const cli::CommandContext& cmd) {
  auto issued = clientcert::IssueForCurrentOrganization(cmd.Ctx(), cmd.String("api-url"));
  if (!issued) return Fail(issued.error());
  auto cert = x509::ParseFirstCertificatePEM(issued->cert_pem);
  if (!cert) return Fail(cert.error());
  auto text = x509::CertificateText(cert->get());
  if (!text) return Fail(text.error());
  // A failed write is the command's error, after the requested files are saved.
  Status printed = cli::WriteStdout(*text + "\n");

  if (const std::string path = cmd.String("save-cert"); !path.empty()) {
    auto pem = x509::CertificatePEM(cert->get());
    if (!pem) return Fail(pem.error());
    WriteOptions opts{.mode = static_cast<mode_t>(0666 & ~CurrentUmask()), .keep_existing_mode = true};
    if (auto s = WriteFileAtomic(ExpandHome(path), *pem, LinkMode::kFollow, opts); !s) return s;
  }
  if (const std::string path = cmd.String("save-key"); !path.empty()) {
    // Owner-only even when the file existed with wider permissions.
    if (auto s = WriteFileAtomic(ExpandHome(path), issued->key_pem, LinkMode::kFollow, {.mode = 0600}); !s) return s;
  }
  return printed;
}

void RegisterActions(cli::ActionRegistry& r) { r.Add("cert issue", Issue); }

}  // namespace vx::cmd::cert

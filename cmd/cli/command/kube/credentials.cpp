// `vx kube credentials`: kubectl's credential plug-in. It runs before every
// kubectl command, so it does only what the answer needs: read the login
// and organization, make a key, and one signing request. With --cache the
// certificate is kept in the credential store and handed out again while it
// is valid, so a kubectl command costs no signing request.
#include <unistd.h>

#include <cstdio>

#include "cmd/cli/command/kube/actions.h"
#include "cmd/cli/command/kube/exec_credential.h"
#include "lib/base/clock.h"
#include "lib/base/files.h"
#include "lib/x509/x509.h"
#include "pesk/pesklog/log.h"
#include "pkg/cliconfig/cliconfig.h"
#include "pkg/clientcert/service.h"
#include "pkg/tokenstore/kube_credentials.h"

namespace vx::cmd::kube {

namespace {

Status Print(const std::string& json) {
  std::string doc = json + "\n";
  if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
    return Fail("writing credentials to standard output failed");
  }
  return Ok();
}

Status Uncached(const cli::CommandContext& cmd) {
  auto issued = clientcert::IssueForCurrentOrganization(cmd.Ctx(), cmd.String("api-url"));
  if (!issued) return Fail(issued.error());
  return Print(ExecCredentialJSON(issued->cert_pem, issued->key_pem));
}

// kubectl names itself through KUBERNETES_EXEC_INFO; it is our parent, told
// apart from a later process with the same id by its start time. Empty
// when something else runs us.
std::string KubectlCaller() {
  if (!HasEnv("KUBERNETES_EXEC_INFO")) return "";
  const std::string pid = std::to_string(::getppid());
  std::string start;
  if (auto stat = ReadFile("/proc/" + pid + "/stat")) {
    // Field 22 (start time) counts from the state, which follows the
    // parenthesised command name.
    size_t pos = stat->rfind(')');
    for (int field = 2; pos != std::string::npos && field < 22; ++field) pos = stat->find(' ', pos + 1);
    if (pos != std::string::npos) start = stat->substr(pos + 1, stat->find(' ', pos + 1) - pos - 1);
  }
  return pid + ":" + start;
}

Status Cached(const cli::CommandContext& cmd) {
  // Whatever stands in the way of the cache (no login, no organization, no
  // store) gives the errors of the plain call.
  auto org = cliconfig::Current();
  if (!org) return Uncached(cmd);
  auto opened = keyring::Open(tokenstore::KeyringConfig(tokenstore::CloudSettings()));
  if (!opened) return Uncached(cmd);
  std::shared_ptr<keyring::Keyring> store = std::move(*opened);
  auto token = tokenstore::Storage(tokenstore::Opts{.Keyring = store}).Token();
  if (!token) return Uncached(cmd);

  const std::string login = tokenstore::LoginFingerprint(*token);
  const std::string key = tokenstore::KubeCredentialKey(*org, cmd.String("cluster"), cmd.String("role"));
  const std::string caller = KubectlCaller();
  const auto now = SystemClock().Now();
  tokenstore::KubeCredentialStore cache(store);
  tokenstore::KubeCredentials all = cache.Load();

  if (const auto* hit = tokenstore::ReusableKubeCredential(all, key, login, caller, now)) {
    const std::string doc =
        ExecCredentialJSON(hit->cert_pem, hit->key_pem, hit->not_after - tokenstore::kKubeCredentialMargin);
    if (!caller.empty()) {
      tokenstore::NoteServed(all[key], caller);
      if (auto s = cache.Save(all); !s) pesk::Debugf("keeping kube credentials: %s", s.error().Text());
    }
    return Print(doc);
  }

  auto c =
      client::New(cmd.Ctx(), oidc::Config{}, {client::WithAPIURL(cmd.String("api-url")), client::WithKeyring(store)});
  if (!c) return Fail(c.error());
  auto issued = clientcert::IssueFromService(cmd.Ctx(), **c, *org);
  if (!issued) return Fail(issued.error());
  std::optional<std::chrono::system_clock::time_point> expiry;
  Result<std::chrono::system_clock::time_point> not_after = Fail("no certificate");
  if (auto cert = x509::ParseFirstCertificatePEM(issued->cert_pem); cert) {
    not_after = x509::NotAfter(cert->get());
  } else {
    not_after = Fail(cert.error());
  }
  tokenstore::PruneKubeCredentials(all, now);
  all.erase(key);
  if (!not_after) {
    pesk::Debugf("not caching the certificate: %s", not_after.error().Text());
  } else if (now < *not_after - tokenstore::kKubeCredentialMargin) {
    tokenstore::KubeCredential entry{
        .cert_pem = issued->cert_pem, .key_pem = issued->key_pem, .not_after = *not_after, .login = login};
    tokenstore::NoteServed(entry, caller);
    all[key] = std::move(entry);
    expiry = *not_after - tokenstore::kKubeCredentialMargin;
  } else {
    expiry = *not_after;  // too short-lived to keep
  }
  if (auto s = cache.Save(all); !s) pesk::Debugf("keeping kube credentials: %s", s.error().Text());
  return Print(ExecCredentialJSON(issued->cert_pem, issued->key_pem, expiry));
}

}  // namespace

Status Credentials(const cli::CommandContext& cmd) {
  if (cmd.Has("cache") && cmd.Bool("cache")) return Cached(cmd);
  return Uncached(cmd);
}

}  // namespace vx::cmd::kube

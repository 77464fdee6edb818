// The in-cluster configuration of a pod: the API server comes from the
// service environment variables, credentials from the mounted service account.
#include <cstdlib>

#include "lib/base/files.h"
#include "lib/http/url.h"
#include "lib/kube/config.h"

namespace vx::kube {

namespace {
std::string ProcessEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

Result<Config> LoadInCluster(const InClusterOptions& opts) {
  auto getenv = opts.getenv ? opts.getenv : ProcessEnv;
  std::string host = getenv("KUBERNETES_SERVICE_HOST");
  std::string port = getenv("KUBERNETES_SERVICE_PORT");
  if (host.empty() || port.empty()) return Fail(ErrNotInCluster);

  Config cfg;
  cfg.host = vx::http::URL{.scheme = "https", .host = host, .port = port}.String();
  cfg.bearer_token_file = opts.service_account_dir + "/token";
  // The token must be readable now; it is read again whenever the file
  // changes, as projected tokens rotate.
  auto token = ReadFile(cfg.bearer_token_file);
  if (!token) return Fail(token.error());
  cfg.bearer_token = *token;
  while (!cfg.bearer_token.empty() && (cfg.bearer_token.back() == '\n' || cfg.bearer_token.back() == '\r'))
    cfg.bearer_token.pop_back();

  auto ca = ReadFile(opts.service_account_dir + "/ca.crt");
  if (!ca) return Fail(ca.error().Wrap("reading the service account's certificate authority"));
  cfg.tls.ca_pem = *ca;
  cfg.cluster_ca_data = *ca;
  return cfg;
}

}  // namespace vx::kube

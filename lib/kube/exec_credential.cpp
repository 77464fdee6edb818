#include "lib/kube/exec_credential.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "lib/base/rfc3339.h"
#include "lib/json/record.h"
#include "lib/kube/base64.h"

extern char** environ;

namespace vx::kube {

namespace {

// The parts of the plugin's document that are read; a field of another
// type reads as empty.
struct ExecCredentialStatus {
  std::string token, clientCertificateData, clientKeyData, expirationTimestamp;
};
struct ExecCredentialDocument {
  std::string kind, apiVersion;
  nlohmann::json status;
};
constexpr auto FieldsOf(const ExecCredentialStatus*) {
  using json::Field;
  using S = ExecCredentialStatus;
  return std::tuple{Field("token", &S::token), Field("clientCertificateData", &S::clientCertificateData),
                    Field("clientKeyData", &S::clientKeyData), Field("expirationTimestamp", &S::expirationTimestamp)};
}
constexpr auto FieldsOf(const ExecCredentialDocument*) {
  using json::Field;
  return std::tuple{Field("kind", &ExecCredentialDocument::kind),
                    Field("apiVersion", &ExecCredentialDocument::apiVersion),
                    Field("status", &ExecCredentialDocument::status)};
}

}  // namespace

Result<ExecCredential> ParseExecCredential(const std::string& text, const std::string& api_version) {
  auto doc = json::Parse<nlohmann::json>(text);
  if (!doc) return Fail(doc.error().Wrap("decoding stdout of exec plugin"));
  if (!doc->is_object()) return Fail("decoding stdout of exec plugin: not an object");
  ExecCredentialDocument d;
  json::DecodeInto(*doc, d, json::kLenient);
  if (d.kind != "ExecCredential") return Fail("exec plugin returned a document that is not an ExecCredential");
  if (d.apiVersion != api_version)
    return Fail("exec plugin is configured to use API version " + api_version + ", plugin returned version " +
                d.apiVersion);
  if (!d.status.is_object()) return Fail("exec plugin didn't return a status field");
  ExecCredentialStatus status;
  json::DecodeInto(d.status, status, json::kLenient);

  ExecCredential cred;
  cred.token = std::move(status.token);
  cred.cert_pem = std::move(status.clientCertificateData);
  cred.key_pem = std::move(status.clientKeyData);
  if (cred.token.empty() && cred.cert_pem.empty() && cred.key_pem.empty())
    return Fail("exec plugin didn't return a token or cert/key pair");
  if (cred.cert_pem.empty() != cred.key_pem.empty())
    return Fail("exec plugin returned only one of clientCertificateData and clientKeyData");
  const std::string& exp = status.expirationTimestamp;
  if (!exp.empty()) {
    auto expiry = ParseRFC3339TimePoint(exp);
    if (!expiry) return Fail("exec plugin returned an invalid expirationTimestamp \"" + exp + "\"");
    cred.expiry = *expiry;
  }
  return cred;
}

ExecProvider::ExecProvider(ExecConfig cfg, ExecClusterInfo cluster, Runner runner, Now now)
    : cfg_(std::move(cfg)),
      cluster_(std::move(cluster)),
      runner_(runner ? std::move(runner) : Runner(RunExecPlugin)),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

void ExecProvider::Invalidate() {
  std::lock_guard lock(mu_);
  cached_.reset();
}

Result<ExecCredential> ExecProvider::Get() {
  std::lock_guard lock(mu_);
  if (cached_ && (!cached_->expiry || now_() < *cached_->expiry)) return *cached_;
  if (cfg_.interactive_mode == "Always")
    return Fail("exec plugin cannot be run: it requires an interactive terminal (interactiveMode Always)");

  nlohmann::json info = {
      {"kind", "ExecCredential"}, {"apiVersion", cfg_.api_version}, {"spec", {{"interactive", false}}}};
  if (cfg_.provide_cluster_info) {
    nlohmann::json cluster = {{"server", cluster_.server}};
    if (!cluster_.tls_server_name.empty()) cluster["tls-server-name"] = cluster_.tls_server_name;
    if (cluster_.insecure) cluster["insecure-skip-tls-verify"] = true;
    if (!cluster_.ca_pem.empty()) cluster["certificate-authority-data"] = Base64Encode(cluster_.ca_pem);
    if (!cluster_.proxy_url.empty()) cluster["proxy-url"] = cluster_.proxy_url;
    info["spec"]["cluster"] = cluster;
  }
  std::vector<std::string> env;
  for (const auto& e : cfg_.env) env.push_back(e.name + "=" + e.value);
  env.push_back("KUBERNETES_EXEC_INFO=" + info.dump());

  auto out = runner_(cfg_, env);
  if (!out) {
    Error err = out.error();
    if (!cfg_.install_hint.empty()) err = Error(err.Text() + "\n\n" + cfg_.install_hint);
    return Fail(err.Wrap("getting credentials"));
  }
  auto cred = ParseExecCredential(*out, cfg_.api_version);
  if (!cred) return Fail(cred.error().Wrap("getting credentials"));
  cached_ = *cred;
  return *cred;
}

Result<std::string> RunExecPlugin(const ExecConfig& cfg, const std::vector<std::string>& extra_env) {
  // Build argv and envp before forking: only async-signal-safe calls after.
  std::vector<std::string> envs;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    bool overridden = false;
    for (const auto& x : extra_env) {
      auto eq = x.find('=');
      if (kv.substr(0, kv.find('=')) == std::string_view(x).substr(0, eq)) overridden = true;
    }
    if (!overridden) envs.emplace_back(kv);
  }
  envs.insert(envs.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{cfg.command};
  argv_s.insert(argv_s.end(), cfg.args.begin(), cfg.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(std::string("exec plugin: pipe: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Fail(std::string("exec plugin: fork: ") + std::strerror(err));
  }
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return Fail("exec: executable " + cfg.command + " not found");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Fail("exec: executable " + cfg.command + " failed with exit code " + std::to_string(code));
  }
  return output;
}

}  // namespace vx::kube

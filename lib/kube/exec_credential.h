// Credential plug-ins (client.authentication.k8s.io v1 and v1beta1): the
// command prints an ExecCredential whose status holds a bearer token or a
// client certificate and key, optionally with an expiry until which it is
// reused.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/kube/config.h"

namespace vx::kube {

struct ExecCredential {
  std::string token;
  std::string cert_pem;
  std::string key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Parses the plug-in's standard output; the document must carry the
// configured apiVersion and kind ExecCredential.
Result<ExecCredential> ParseExecCredential(const std::string& json, const std::string& api_version);

// What the plug-in is told about the cluster when provideClusterInfo is set.
struct ExecClusterInfo {
  std::string server;
  std::string tls_server_name;
  bool insecure = false;
  std::string ca_pem;
  std::string proxy_url;
};

class ExecProvider {
 public:
  // Runs the command with the extra environment entries ("NAME=value") and
  // returns its standard output.
  using Runner = std::function<Result<std::string>(const ExecConfig&, const std::vector<std::string>& env)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  ExecProvider(ExecConfig cfg, ExecClusterInfo cluster, Runner runner = {}, Now now = {});

  // The cached credential while it has not expired, else a fresh one.
  Result<ExecCredential> Get();
  // Forgets the cached credential (the server refused it).
  void Invalidate();

 private:
  ExecConfig cfg_;
  ExecClusterInfo cluster_;
  Runner runner_;
  Now now_;
  std::mutex mu_;
  std::optional<ExecCredential> cached_;
};

// Runs a plug-in as a child process: standard input closed, standard error
// passed through, standard output captured.
Result<std::string> RunExecPlugin(const ExecConfig& cfg, const std::vector<std::string>& env);

}  // namespace vx::kube

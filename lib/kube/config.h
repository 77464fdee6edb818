// How to reach a Kubernetes API server: the address, the TLS settings and
// the credentials, loaded from the pod's service account (in-cluster) or
// from a kubeconfig file with a context override.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace vx::kube {

inline const Sentinel ErrNotInCluster{
    "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined"};

class ExecProvider;

// TLS settings of the connection to the API server. Certificates and keys are
// PEM text (files are read when the configuration is loaded).
struct TLSSettings {
  std::string ca_pem;    // empty: the system's trusted roots
  std::string cert_pem;  // client certificate chain, with key_pem
  std::string key_pem;
  std::string server_name;  // overrides the name checked and sent as SNI
  bool insecure = false;    // skip verification of the server's certificate
  // A credential plug-in that may supply the client certificate.
  std::shared_ptr<ExecProvider> cert_provider;
};

struct ExecEnvVar {
  std::string name;
  std::string value;
};

// A credential plug-in (client.authentication.k8s.io exec).
struct ExecConfig {
  std::string api_version;
  std::string command;  // resolved: absolute, relative to the kubeconfig, or looked up in PATH
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::string interactive_mode;  // Never, IfAvailable, Always
};

struct Config {
  std::string host;  // API server URL, e.g. https://10.0.0.1:443
  TLSSettings tls;
  std::string bearer_token;
  std::string bearer_token_file;  // re-read when it changes; wins over bearer_token
  std::string username;           // basic authentication
  std::string password;
  std::optional<ExecConfig> exec;
  std::string proxy_url;  // http:// proxy (CONNECT) or socks5:// proxy
  // For the exec plug-in's cluster information.
  std::string cluster_ca_data;
};

// In-cluster: API server from KUBERNETES_SERVICE_HOST/PORT, token and CA from
// the service-account directory.
inline constexpr const char* kServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";
struct InClusterOptions {
  std::string service_account_dir = kServiceAccountDir;
  std::function<std::string(const char*)> getenv;  // default: the process environment
};
Result<Config> LoadInCluster(const InClusterOptions& opts = {});

// The kubeconfig files to read: $KUBECONFIG (a colon-separated list) when
// set, else ~/.kube/config.
Result<std::vector<std::string>> DefaultKubeconfigPaths();

// Loads and merges the files (the first file that defines a name wins) and
// resolves the context: `context_override` when not empty, else the files'
// current-context.
Result<Config> LoadKubeconfig(const std::vector<std::string>& paths, const std::string& context_override);

// One parsed kubeconfig file; relative file paths are resolved against
// base_dir. Used by LoadKubeconfig, exposed for tests and fuzzing.
struct KubeconfigCluster {
  std::string server;
  std::string ca_file, ca_data;  // ca_data: decoded PEM
  std::string tls_server_name;
  bool insecure = false;
  std::string proxy_url;
};
struct KubeconfigUser {
  std::string cert_file, cert_data, key_file, key_data;
  std::string token, token_file;
  std::string username, password;
  std::optional<ExecConfig> exec;
  bool has_auth_provider = false;
};
struct KubeconfigContext {
  std::string cluster, user, name_space;
};
struct Kubeconfig {
  std::map<std::string, KubeconfigCluster> clusters;
  std::map<std::string, KubeconfigUser> users;
  std::map<std::string, KubeconfigContext> contexts;
  std::string current_context;
};
Result<Kubeconfig> ParseKubeconfig(const std::string& text, const std::string& base_dir);

// Builds the configuration of one context (files are read here).
Result<Config> ConfigForContext(const Kubeconfig& kc, const std::string& context);

}  // namespace vx::kube

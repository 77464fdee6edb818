// kubeconfig files: parsing (yaml-cpp), merging and resolving one context.
#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include "lib/base/files.h"
#include "lib/kube/base64.h"
#include "lib/kube/config.h"

namespace vx::kube {

namespace {

std::string Resolve(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

std::string Scalar(const YAML::Node& n, const char* key) {
  auto v = n[key];
  if (!v || v.IsNull()) return "";
  if (!v.IsScalar()) throw YAML::Exception(v.Mark(), std::string("\"") + key + "\" must be a string");
  return v.as<std::string>();
}

bool Boolean(const YAML::Node& n, const char* key) {
  auto v = n[key];
  if (!v || v.IsNull()) return false;
  return v.as<bool>();
}

Result<std::string> Data(const YAML::Node& n, const char* key) {
  std::string raw = Scalar(n, key);
  if (raw.empty()) return std::string();
  auto decoded = Base64Decode(raw);
  if (!decoded) return Fail(std::string("illegal base64 data in \"") + key + "\"");
  return *decoded;
}

// Lists of {name: ..., <kind>: {...}} entries.
template <class Fn>
Status EachNamed(const YAML::Node& root, const char* list, const char* kind, Fn&& fn) {
  auto items = root[list];
  if (!items || items.IsNull()) return Ok();
  if (!items.IsSequence()) return Fail(std::string("\"") + list + "\" must be a list");
  for (const auto& item : items) {
    if (!item.IsMap()) return Fail(std::string("entries of \"") + list + "\" must be maps");
    std::string name = Scalar(item, "name");
    auto body = item[kind];
    if (body && !body.IsNull() && !body.IsMap()) return Fail(std::string("\"") + kind + "\" must be a map");
    auto st = fn(name, body ? body : YAML::Node(YAML::NodeType::Map));
    if (!st) return st;
  }
  return Ok();
}

Result<ExecConfig> ParseExec(const YAML::Node& n, const std::string& base_dir) {
  ExecConfig e;
  e.api_version = Scalar(n, "apiVersion");
  e.command = Scalar(n, "command");
  if (e.command.empty()) return Fail("exec plugin: command must be specified");
  // A relative path with a directory part is relative to the kubeconfig;
  // a bare name is looked up in PATH when run.
  if (e.command.find('/') != std::string::npos) e.command = Resolve(base_dir, e.command);
  if (auto args = n["args"]; args && !args.IsNull()) {
    if (!args.IsSequence()) return Fail("exec plugin: args must be a list");
    for (const auto& a : args) e.args.push_back(a.as<std::string>());
  }
  if (auto env = n["env"]; env && !env.IsNull()) {
    if (!env.IsSequence()) return Fail("exec plugin: env must be a list");
    for (const auto& v : env) {
      if (!v.IsMap()) return Fail("exec plugin: env entries must be maps");
      e.env.push_back({Scalar(v, "name"), Scalar(v, "value")});
    }
  }
  e.install_hint = Scalar(n, "installHint");
  e.provide_cluster_info = Boolean(n, "provideClusterInfo");
  e.interactive_mode = Scalar(n, "interactiveMode");
  if (e.api_version != "client.authentication.k8s.io/v1" && e.api_version != "client.authentication.k8s.io/v1beta1")
    return Fail("exec plugin: unsupported apiVersion \"" + e.api_version + "\"");
  if (!e.interactive_mode.empty() && e.interactive_mode != "Never" && e.interactive_mode != "IfAvailable" &&
      e.interactive_mode != "Always")
    return Fail("exec plugin: invalid interactiveMode \"" + e.interactive_mode + "\"");
  return e;
}

Result<Kubeconfig> ParseRoot(const YAML::Node& root, const std::string& base_dir) {
  Kubeconfig kc;
  if (!root || root.IsNull()) return kc;  // an empty file is an empty configuration
  if (!root.IsMap()) return Fail("kubeconfig must be a map");
  kc.current_context = Scalar(root, "current-context");

  auto st = EachNamed(root, "clusters", "cluster", [&](const std::string& name, const YAML::Node& c) -> Status {
    KubeconfigCluster out;
    out.server = Scalar(c, "server");
    out.ca_file = Resolve(base_dir, Scalar(c, "certificate-authority"));
    auto ca = Data(c, "certificate-authority-data");
    if (!ca) return Fail(ca.error().Wrap("cluster \"" + name + "\""));
    out.ca_data = *ca;
    out.tls_server_name = Scalar(c, "tls-server-name");
    out.insecure = Boolean(c, "insecure-skip-tls-verify");
    out.proxy_url = Scalar(c, "proxy-url");
    kc.clusters.emplace(name, std::move(out));
    return Ok();
  });
  if (!st) return Fail(st.error());

  st = EachNamed(root, "users", "user", [&](const std::string& name, const YAML::Node& u) -> Status {
    KubeconfigUser out;
    out.cert_file = Resolve(base_dir, Scalar(u, "client-certificate"));
    out.key_file = Resolve(base_dir, Scalar(u, "client-key"));
    auto cert = Data(u, "client-certificate-data");
    if (!cert) return Fail(cert.error().Wrap("user \"" + name + "\""));
    auto key = Data(u, "client-key-data");
    if (!key) return Fail(key.error().Wrap("user \"" + name + "\""));
    out.cert_data = *cert;
    out.key_data = *key;
    out.token = Scalar(u, "token");
    out.token_file = Resolve(base_dir, Scalar(u, "tokenFile"));
    out.username = Scalar(u, "username");
    out.password = Scalar(u, "password");
    if (auto exec = u["exec"]; exec && !exec.IsNull()) {
      if (!exec.IsMap()) return Fail("user \"" + name + "\": exec must be a map");
      auto e = ParseExec(exec, base_dir);
      if (!e) return Fail(e.error().Wrap("user \"" + name + "\""));
      out.exec = std::move(*e);
    }
    out.has_auth_provider = static_cast<bool>(u["auth-provider"]) && !u["auth-provider"].IsNull();
    kc.users.emplace(name, std::move(out));
    return Ok();
  });
  if (!st) return Fail(st.error());

  st = EachNamed(root, "contexts", "context", [&](const std::string& name, const YAML::Node& c) -> Status {
    kc.contexts.emplace(name, KubeconfigContext{Scalar(c, "cluster"), Scalar(c, "user"), Scalar(c, "namespace")});
    return Ok();
  });
  if (!st) return Fail(st.error());
  return kc;
}

// Reads a file named by the configuration, or takes the inline data.
Result<std::string> FileOrData(const std::string& file, const std::string& data, const char* what) {
  if (!data.empty()) return data;
  if (file.empty()) return std::string();
  auto content = ReadFile(file);
  if (!content) return Fail(content.error().Wrap(std::string("reading ") + what));
  return *content;
}

}  // namespace

Result<Kubeconfig> ParseKubeconfig(const std::string& text, const std::string& base_dir) {
  try {
    return ParseRoot(YAML::Load(text), base_dir);
  } catch (const YAML::Exception& e) {
    return Fail(std::string("parsing kubeconfig: ") + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string("parsing kubeconfig: ") + e.what());
  }
}

Result<std::vector<std::string>> DefaultKubeconfigPaths() {
  std::vector<std::string> paths;
  std::string env = Getenv("KUBECONFIG");
  size_t start = 0;
  while (start <= env.size() && !env.empty()) {
    size_t end = env.find(':', start);
    if (end == std::string::npos) end = env.size();
    if (end > start) paths.push_back(env.substr(start, end - start));
    start = end + 1;
  }
  if (!paths.empty()) return paths;
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return std::vector<std::string>{*home + "/.kube/config"};
}

Result<Config> LoadKubeconfig(const std::vector<std::string>& paths, const std::string& context_override) {
  Kubeconfig merged;
  bool any = false;
  Error first_missing;
  for (const auto& path : paths) {
    auto text = ReadFile(path);
    if (!text) {
      // Like kubectl, names in $KUBECONFIG that do not exist are skipped.
      if (text.error().Is(ErrFileNotFound) && paths.size() > 1) {
        if (first_missing.Message().empty()) first_missing = text.error();
        continue;
      }
      return Fail(text.error().Wrap("loading kubeconfig"));
    }
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    auto kc = ParseKubeconfig(*text, dir);
    if (!kc) return Fail(kc.error().Wrap(path));
    any = true;
    for (auto& [k, v] : kc->clusters) merged.clusters.emplace(k, v);
    for (auto& [k, v] : kc->users) merged.users.emplace(k, v);
    for (auto& [k, v] : kc->contexts) merged.contexts.emplace(k, v);
    if (merged.current_context.empty()) merged.current_context = kc->current_context;
  }
  if (!any) return Fail(first_missing.Wrap("loading kubeconfig"));
  return ConfigForContext(merged, context_override.empty() ? merged.current_context : context_override);
}

Result<Config> ConfigForContext(const Kubeconfig& kc, const std::string& context) {
  if (context.empty()) return Fail("invalid configuration: no context chosen and no current-context set");
  auto ctx = kc.contexts.find(context);
  if (ctx == kc.contexts.end())
    return Fail("invalid configuration: context was not found for specified context: " + context);
  auto cluster = kc.clusters.find(ctx->second.cluster);
  if (cluster == kc.clusters.end())
    return Fail("invalid configuration: cluster \"" + ctx->second.cluster + "\" of context \"" + context +
                "\" was not found");
  const KubeconfigCluster& c = cluster->second;
  if (c.server.empty())
    return Fail("invalid configuration: cluster \"" + ctx->second.cluster + "\" has no server defined");

  Config cfg;
  cfg.host = c.server;
  cfg.proxy_url = c.proxy_url;
  cfg.tls.insecure = c.insecure;
  cfg.tls.server_name = c.tls_server_name;
  auto ca = FileOrData(c.ca_file, c.ca_data, "certificate authority");
  if (!ca) return Fail(ca.error());
  if (c.insecure && !ca->empty())
    return Fail("invalid configuration: specifying a root certificates file with the insecure flag is not allowed");
  cfg.tls.ca_pem = *ca;
  cfg.cluster_ca_data = *ca;

  if (!ctx->second.user.empty()) {
    auto user = kc.users.find(ctx->second.user);
    if (user == kc.users.end())
      return Fail("invalid configuration: user \"" + ctx->second.user + "\" of context \"" + context +
                  "\" was not found");
    const KubeconfigUser& u = user->second;
    if (u.has_auth_provider && !u.exec && u.token.empty() && u.token_file.empty() && u.cert_file.empty() &&
        u.cert_data.empty())
      return Fail("user \"" + ctx->second.user + "\": auth-provider plug-ins are not supported; use an exec plug-in");
    auto cert = FileOrData(u.cert_file, u.cert_data, "client certificate");
    if (!cert) return Fail(cert.error());
    auto key = FileOrData(u.key_file, u.key_data, "client key");
    if (!key) return Fail(key.error());
    if (cert->empty() != key->empty())
      return Fail("invalid configuration: client certificate and client key must be given together");
    cfg.tls.cert_pem = *cert;
    cfg.tls.key_pem = *key;
    cfg.bearer_token = u.token;
    cfg.bearer_token_file = u.token_file;
    if (!u.token_file.empty()) {
      auto t = ReadFile(u.token_file);
      if (!t) return Fail(t.error().Wrap("reading token file"));
    }
    cfg.username = u.username;
    cfg.password = u.password;
    cfg.exec = u.exec;
  }
  return cfg;
}

}  // namespace vx::kube

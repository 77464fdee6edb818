// The in-memory model of a kubeconfig file (kind "Config", apiVersion "v1").
// Every record keeps the keys the model does not name in `extra`, so a file
// read and written back loses nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/kubeconfig/value.h"

namespace vx::kubeconfig {

struct Preferences {
  bool Colors = false;
  std::optional<Value> Extensions;
  Extra extra;
  bool operator==(const Preferences&) const = default;
};

struct Cluster {
  std::string LocationOfOrigin;
  std::string Server;
  std::string TLSServerName;
  bool InsecureSkipTLSVerify = false;
  std::string CertificateAuthority;
  std::string CertificateAuthorityData;
  std::string ProxyURL;
  std::optional<Value> Extensions;
  Extra extra;
  bool operator==(const Cluster&) const = default;
};

struct ClusterConfig {
  std::string Name;
  kubeconfig::Cluster Cluster;
  Extra extra;
  bool operator==(const ClusterConfig&) const = default;
};

struct Context {
  std::string LocationOfOrigin;
  std::string Cluster;
  std::string User;
  std::string Namespace;
  std::optional<Value> Extensions;
  Extra extra;
  bool operator==(const Context&) const = default;
};

struct ContextConfig {
  std::string Name;
  kubeconfig::Context Context;
  Extra extra;
  bool operator==(const ContextConfig&) const = default;
};

struct AuthProviderConfig {
  std::string Name;
  std::map<std::string, std::string> Config;
  Extra extra;
  bool operator==(const AuthProviderConfig&) const = default;
};

struct ExecEnvVar {
  std::string Name;
  std::string Value;
  Extra extra;
  bool operator==(const ExecEnvVar&) const = default;
};

using ExecInteractiveMode = std::string;
inline constexpr const char* kNeverExecInteractiveMode = "Never";
inline constexpr const char* kIfAvailableExecInteractiveMode = "IfAvailable";
inline constexpr const char* kAlwaysExecInteractiveMode = "Always";

struct ExecConfig {
  std::string Command;
  std::vector<std::string> Args;
  std::vector<ExecEnvVar> Env;
  std::string APIVersion;
  std::string InstallHint;
  bool ProvideClusterInfo = false;
  std::optional<Value> Config;
  ExecInteractiveMode InteractiveMode;
  bool StdinUnavailable = false;
  std::string StdinUnavailableMessage;
  Extra extra;
  bool operator==(const ExecConfig&) const = default;
};

struct AuthInfo {
  std::string LocationOfOrigin;
  std::string ClientCertificate;
  std::string ClientCertificateData;
  std::string ClientKey;
  std::string ClientKeyData;
  std::string Token;
  std::string TokenFile;
  std::string As;
  std::string Impersonate;
  std::string ImpersonateUID;
  std::vector<std::string> ImpersonateGroups;
  std::map<std::string, std::vector<std::string>> ImpersonateUserExtra;
  std::string Username;
  std::string Password;
  std::optional<AuthProviderConfig> AuthProvider;
  std::optional<ExecConfig> Exec;
  std::optional<Value> Extensions;
  Extra extra;
  bool operator==(const AuthInfo&) const = default;
};

struct UserConfig {
  std::string Name;
  AuthInfo User;
  Extra extra;
  bool operator==(const UserConfig&) const = default;
};

// An anchored node of the file and the places it stands (the anchor, then
// its aliases, in document order), so that writing the file back can keep
// them. A place is a list of keys; "#<name>" is the list item of that name,
// "[<i>]" another list item.
struct Anchor {
  std::string name;
  std::vector<std::vector<std::string>> places;

  bool operator==(const Anchor&) const = default;
};

struct Config {
  std::string Kind = "Config";
  std::string APIVersion = "v1";
  kubeconfig::Preferences Preferences;
  std::string CurrentContext;
  std::vector<ClusterConfig> Clusters;
  std::vector<ContextConfig> Contexts;
  std::vector<UserConfig> Users;
  Extra extra;
  std::vector<Anchor> anchors;  // as read; see Marshal

  bool operator==(const Config&) const = default;
};

// A new model: kind "Config", apiVersion "v1", no entries.
inline Config NewConfig() { return Config{}; }

}  // namespace vx::kubeconfig

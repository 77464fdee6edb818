#include "pkg/kubeconfig/codec.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cctype>
#include <functional>
#include <string>

namespace vx::kubeconfig {

namespace {

constexpr int kMaxDepth = 200;
// Aliases let a small file name a huge tree; stop well before memory runs out.
constexpr long kMaxNodes = 1'000'000;

struct ConvertError {
  std::string text;
};

bool IsQuoted(const YAML::Node& n) { return n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str"; }

std::optional<bool> ResolveBool(const std::string& s) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                             "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n",     "N",     "no",  "No",  "NO", "false",
                                                              "False", "FALSE", "off", "Off", "OFF"};
  for (auto w : kTrue) {
    if (s == w) return true;
  }
  for (auto w : kFalse) {
    if (s == w) return false;
  }
  return std::nullopt;
}

bool LooksNumeric(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') ++i;
  return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

// What a JSON decoder would call the value, for type-mismatch messages.
std::string KindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "array";
    case YAML::NodeType::Map: return "object";
    case YAML::NodeType::Scalar:
      if (IsQuoted(n)) return "string";
      if (ResolveBool(n.Scalar())) return "bool";
      if (LooksNumeric(n.Scalar())) return "number";
      return "string";
    default: return "null";
  }
}

class Decoder {
 public:
  // Type mismatches are reported through this; conversion failures throw ConvertError.
  std::optional<std::string> mismatch;

  void Enter(int depth) {
    if (depth > kMaxDepth) throw ConvertError{"document nested too deeply"};
    if (++nodes_ > kMaxNodes) throw ConvertError{"document too large"};
  }

  Value ToValue(const YAML::Node& n, int depth) {
    Enter(depth);
    switch (n.Type()) {
      case YAML::NodeType::Scalar: return IsQuoted(n) ? Value::String(n.Scalar()) : Value::Plain(n.Scalar());
      case YAML::NodeType::Sequence: {
        Value v = Value::Sequence();
        for (const auto& item : n) v.items.push_back(ToValue(item, depth + 1));
        return v;
      }
      case YAML::NodeType::Map: {
        Value v = Value::Mapping();
        for (const auto& kv : n) v.Set(KeyText(kv.first), ToValue(kv.second, depth + 1));
        return v;
      }
      default: return Value::Null();
    }
  }

  static std::string KeyText(const YAML::Node& k) {
    if (k.Type() == YAML::NodeType::Scalar) return k.Scalar();
    if (k.Type() == YAML::NodeType::Null) return "null";
    throw ConvertError{"mapping key is not a scalar"};
  }

  void Mismatch(const YAML::Node& n, const std::string& field, const char* type) {
    if (!mismatch) mismatch = "cannot unmarshal " + KindName(n) + " into field " + field + " of type " + type;
  }

  void Text(const YAML::Node& n, const std::string& field, std::string& out) {
    if (n.Type() == YAML::NodeType::Scalar) out = n.Scalar();
    else if (n.Type() != YAML::NodeType::Null) Mismatch(n, field, "string");
  }

  void Flag(const YAML::Node& n, const std::string& field, bool& out) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() == YAML::NodeType::Scalar && !IsQuoted(n)) {
      if (auto b = ResolveBool(n.Scalar())) {
        out = *b;
        return;
      }
    }
    Mismatch(n, field, "bool");
  }

  void Any(const YAML::Node& n, int depth, std::optional<Value>& out) {
    if (n.Type() == YAML::NodeType::Null) out.reset();
    else out = ToValue(n, depth);
  }

  template <class T, class F>
  void List(const YAML::Node& n, int depth, const std::string& field, std::vector<T>& out, F element) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Sequence) return Mismatch(n, field, "list");
    out.clear();
    for (const auto& item : n) {
      Enter(depth + 1);
      out.emplace_back();
      element(item, out.back());
    }
  }

  void TextList(const YAML::Node& n, int depth, const std::string& field, std::vector<std::string>& out) {
    List(n, depth, field, out, [&](const YAML::Node& item, std::string& s) { Text(item, field, s); });
  }

  // A mapping record: `known` handles the keys the model names and returns
  // false for others, which go to `extra`.
  void Record(const YAML::Node& n, int depth, const std::string& field, Extra& extra,
              const std::function<bool(const std::string&, const YAML::Node&)>& known) {
    Enter(depth);
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Map) return Mismatch(n, field, "object");
    for (const auto& kv : n) {
      std::string key = KeyText(kv.first);
      if (!known(key, kv.second)) extra.Set(key, ToValue(kv.second, depth + 1));
    }
  }

  template <class V, class F>
  void Map(const YAML::Node& n, int depth, const std::string& field, std::map<std::string, V>& out, F element) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Map) return Mismatch(n, field, "map");
    for (const auto& kv : n) {
      Enter(depth + 1);
      element(kv.second, out[KeyText(kv.first)]);
    }
  }

  void DecodeCluster(const YAML::Node& n, int d, Cluster& c) {
    Record(n, d, "clusters.cluster", c.extra, [&](const std::string& k, const YAML::Node& v) {
      const std::string f = "clusters.cluster." + k;
      if (k == "LocationOfOrigin") Text(v, f, c.LocationOfOrigin);
      else if (k == "server") Text(v, f, c.Server);
      else if (k == "tls-server-name") Text(v, f, c.TLSServerName);
      else if (k == "insecure-skip-tls-verify") Flag(v, f, c.InsecureSkipTLSVerify);
      else if (k == "certificate-authority") Text(v, f, c.CertificateAuthority);
      else if (k == "certificate-authority-data") Text(v, f, c.CertificateAuthorityData);
      else if (k == "proxy-url") Text(v, f, c.ProxyURL);
      else if (k == "extensions") Any(v, d + 1, c.Extensions);
      else return false;
      return true;
    });
  }

  void DecodeContext(const YAML::Node& n, int d, Context& c) {
    Record(n, d, "contexts.context", c.extra, [&](const std::string& k, const YAML::Node& v) {
      const std::string f = "contexts.context." + k;
      if (k == "LocationOfOrigin") Text(v, f, c.LocationOfOrigin);
      else if (k == "cluster") Text(v, f, c.Cluster);
      else if (k == "user") Text(v, f, c.User);
      else if (k == "namespace") Text(v, f, c.Namespace);
      else if (k == "extensions") Any(v, d + 1, c.Extensions);
      else return false;
      return true;
    });
  }

  void DecodeExec(const YAML::Node& n, int d, ExecConfig& e) {
    Record(n, d, "users.user.exec", e.extra, [&](const std::string& k, const YAML::Node& v) {
      const std::string f = "users.user.exec." + k;
      if (k == "command") Text(v, f, e.Command);
      else if (k == "args") TextList(v, d + 1, f, e.Args);
      else if (k == "env") {
        List(v, d + 1, f, e.Env, [&](const YAML::Node& item, ExecEnvVar& env) {
          Record(item, d + 2, f, env.extra, [&](const std::string& ek, const YAML::Node& ev) {
            if (ek == "name") Text(ev, f + ".name", env.Name);
            else if (ek == "value") Text(ev, f + ".value", env.Value);
            else return false;
            return true;
          });
        });
      } else if (k == "apiVersion") Text(v, f, e.APIVersion);
      else if (k == "installHint") Text(v, f, e.InstallHint);
      else if (k == "provideClusterInfo") Flag(v, f, e.ProvideClusterInfo);
      else if (k == "Config") Any(v, d + 1, e.Config);
      else if (k == "interactiveMode") Text(v, f, e.InteractiveMode);
      else if (k == "StdinUnavailable") Flag(v, f, e.StdinUnavailable);
      else if (k == "StdinUnavailableMessage") Text(v, f, e.StdinUnavailableMessage);
      else return false;
      return true;
    });
  }

  void DecodeAuthProvider(const YAML::Node& n, int d, AuthProviderConfig& a) {
    Record(n, d, "users.user.auth-provider", a.extra, [&](const std::string& k, const YAML::Node& v) {
      const std::string f = "users.user.auth-provider." + k;
      if (k == "name") Text(v, f, a.Name);
      else if (k == "config")
        Map(v, d + 1, f, a.Config, [&](const YAML::Node& item, std::string& s) { Text(item, f, s); });
      else return false;
      return true;
    });
  }

  void DecodeAuthInfo(const YAML::Node& n, int d, AuthInfo& a) {
    Record(n, d, "users.user", a.extra, [&](const std::string& k, const YAML::Node& v) {
      const std::string f = "users.user." + k;
      if (k == "LocationOfOrigin") Text(v, f, a.LocationOfOrigin);
      else if (k == "client-certificate") Text(v, f, a.ClientCertificate);
      else if (k == "client-certificate-data") Text(v, f, a.ClientCertificateData);
      else if (k == "client-key") Text(v, f, a.ClientKey);
      else if (k == "client-key-data") Text(v, f, a.ClientKeyData);
      else if (k == "token") Text(v, f, a.Token);
      else if (k == "tokenFile") Text(v, f, a.TokenFile);
      else if (k == "as") Text(v, f, a.As);
      else if (k == "act-as") Text(v, f, a.Impersonate);
      else if (k == "act-as-uid") Text(v, f, a.ImpersonateUID);
      else if (k == "act-as-groups") TextList(v, d + 1, f, a.ImpersonateGroups);
      else if (k == "act-as-user-extra") {
        Map(v, d + 1, f, a.ImpersonateUserExtra,
            [&](const YAML::Node& item, std::vector<std::string>& l) { TextList(item, d + 2, f, l); });
      } else if (k == "username") Text(v, f, a.Username);
      else if (k == "password") Text(v, f, a.Password);
      else if (k == "auth-provider") {
        if (v.Type() == YAML::NodeType::Null) a.AuthProvider.reset();
        else DecodeAuthProvider(v, d + 1, a.AuthProvider.emplace());
      } else if (k == "exec") {
        if (v.Type() == YAML::NodeType::Null) a.Exec.reset();
        else DecodeExec(v, d + 1, a.Exec.emplace());
      } else if (k == "extensions") Any(v, d + 1, a.Extensions);
      else return false;
      return true;
    });
  }

  void DecodeConfig(const YAML::Node& n, Config& c) {
    Record(n, 0, "config", c.extra, [&](const std::string& k, const YAML::Node& v) {
      if (k == "kind") Text(v, k, c.Kind);
      else if (k == "apiVersion") Text(v, k, c.APIVersion);
      else if (k == "current-context") Text(v, k, c.CurrentContext);
      else if (k == "preferences") {
        Record(v, 1, k, c.Preferences.extra, [&](const std::string& pk, const YAML::Node& pv) {
          if (pk == "colors") Flag(pv, "preferences.colors", c.Preferences.Colors);
          else if (pk == "extensions") Any(pv, 2, c.Preferences.Extensions);
          else return false;
          return true;
        });
      } else if (k == "clusters") {
        List(v, 1, k, c.Clusters, [&](const YAML::Node& item, ClusterConfig& cc) {
          Record(item, 2, k, cc.extra, [&](const std::string& ek, const YAML::Node& ev) {
            if (ek == "name") Text(ev, "clusters.name", cc.Name);
            else if (ek == "cluster") DecodeCluster(ev, 3, cc.Cluster);
            else return false;
            return true;
          });
        });
      } else if (k == "contexts") {
        List(v, 1, k, c.Contexts, [&](const YAML::Node& item, ContextConfig& cc) {
          Record(item, 2, k, cc.extra, [&](const std::string& ek, const YAML::Node& ev) {
            if (ek == "name") Text(ev, "contexts.name", cc.Name);
            else if (ek == "context") DecodeContext(ev, 3, cc.Context);
            else return false;
            return true;
          });
        });
      } else if (k == "users") {
        List(v, 1, k, c.Users, [&](const YAML::Node& item, UserConfig& uc) {
          Record(item, 2, k, uc.extra, [&](const std::string& ek, const YAML::Node& ev) {
            if (ek == "name") Text(ev, "users.name", uc.Name);
            else if (ek == "user") DecodeAuthInfo(ev, 3, uc.User);
            else return false;
            return true;
          });
        });
      } else return false;
      return true;
    });
  }

 private:
  long nodes_ = 0;
};

// Encoding helpers: each writes one key by the model's omission rules.
void Str(Value& m, const char* key, const std::string& s, bool omit_empty) {
  if (!omit_empty || !s.empty()) m.Set(key, Value::String(s));
}
void Flag(Value& m, const char* key, bool b, bool omit_empty) {
  if (!omit_empty || b) m.Set(key, Value::Bool(b));
}
void AnyValue(Value& m, const char* key, const std::optional<Value>& v) {
  if (v) m.Set(key, *v);
}
Value TextList(const std::vector<std::string>& l) {
  if (l.empty()) return Value::Null();
  Value v = Value::Sequence();
  for (const auto& s : l) v.items.push_back(Value::String(s));
  return v;
}
// Starts a record's mapping with the keys the model does not name.
Value WithExtra(const Extra& extra) {
  Value m = Value::Mapping();
  if (extra.kind == Value::Kind::Mapping) {
    for (size_t i = 0; i < extra.keys.size(); ++i) m.Set(extra.keys[i], extra.items[i]);
  }
  return m;
}

Value EncodeCluster(const Cluster& c) {
  Value m = WithExtra(c.extra);
  Str(m, "LocationOfOrigin", c.LocationOfOrigin, true);
  Str(m, "server", c.Server, false);
  Str(m, "tls-server-name", c.TLSServerName, true);
  Flag(m, "insecure-skip-tls-verify", c.InsecureSkipTLSVerify, true);
  Str(m, "certificate-authority", c.CertificateAuthority, true);
  Str(m, "certificate-authority-data", c.CertificateAuthorityData, true);
  Str(m, "proxy-url", c.ProxyURL, true);
  AnyValue(m, "extensions", c.Extensions);
  return m;
}

Value EncodeContext(const Context& c) {
  Value m = WithExtra(c.extra);
  Str(m, "LocationOfOrigin", c.LocationOfOrigin, true);
  Str(m, "cluster", c.Cluster, false);
  Str(m, "user", c.User, false);
  Str(m, "namespace", c.Namespace, true);
  AnyValue(m, "extensions", c.Extensions);
  return m;
}

Value EncodeExec(const ExecConfig& e) {
  Value m = WithExtra(e.extra);
  Str(m, "command", e.Command, false);
  m.Set("args", TextList(e.Args));
  Value env = e.Env.empty() ? Value::Null() : Value::Sequence();
  for (const auto& var : e.Env) {
    Value ev = WithExtra(var.extra);
    Str(ev, "name", var.Name, false);
    Str(ev, "value", var.Value, false);
    env.items.push_back(std::move(ev));
  }
  m.Set("env", std::move(env));
  Str(m, "apiVersion", e.APIVersion, true);
  Str(m, "installHint", e.InstallHint, true);
  Flag(m, "provideClusterInfo", e.ProvideClusterInfo, false);
  AnyValue(m, "Config", e.Config);
  Str(m, "interactiveMode", e.InteractiveMode, true);
  Flag(m, "StdinUnavailable", e.StdinUnavailable, true);
  Str(m, "StdinUnavailableMessage", e.StdinUnavailableMessage, true);
  return m;
}

Value EncodeAuthInfo(const AuthInfo& a) {
  Value m = WithExtra(a.extra);
  Str(m, "LocationOfOrigin", a.LocationOfOrigin, true);
  Str(m, "client-certificate", a.ClientCertificate, true);
  Str(m, "client-certificate-data", a.ClientCertificateData, true);
  Str(m, "client-key", a.ClientKey, true);
  Str(m, "client-key-data", a.ClientKeyData, true);
  Str(m, "token", a.Token, true);
  Str(m, "tokenFile", a.TokenFile, true);
  Str(m, "as", a.As, true);
  Str(m, "act-as", a.Impersonate, true);
  Str(m, "act-as-uid", a.ImpersonateUID, true);
  if (!a.ImpersonateGroups.empty()) m.Set("act-as-groups", TextList(a.ImpersonateGroups));
  if (!a.ImpersonateUserExtra.empty()) {
    Value extra = Value::Mapping();
    for (const auto& [k, l] : a.ImpersonateUserExtra) extra.Set(k, TextList(l));
    m.Set("act-as-user-extra", std::move(extra));
  }
  Str(m, "username", a.Username, true);
  Str(m, "password", a.Password, true);
  if (a.AuthProvider) {
    Value p = WithExtra(a.AuthProvider->extra);
    Str(p, "name", a.AuthProvider->Name, false);
    if (!a.AuthProvider->Config.empty()) {
      Value cfg = Value::Mapping();
      for (const auto& [k, s] : a.AuthProvider->Config) cfg.Set(k, Value::String(s));
      p.Set("config", std::move(cfg));
    }
    m.Set("auth-provider", std::move(p));
  }
  if (a.Exec) m.Set("exec", EncodeExec(*a.Exec));
  AnyValue(m, "extensions", a.Extensions);
  return m;
}

template <class T, class F>
Value EntryList(const std::vector<T>& entries, const char* inner_key, F inner) {
  if (entries.empty()) return Value::Null();
  Value list = Value::Sequence();
  for (const auto& e : entries) {
    Value m = WithExtra(e.extra);
    Str(m, "name", e.Name, false);
    m.Set(inner_key, inner(e));
    list.items.push_back(std::move(m));
  }
  return list;
}

}  // namespace

Status DecodeYAML(std::string_view text, Config& into) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail("unmarshall: convert yaml to json: " + std::string(e.what()));
  }
  Decoder d;
  try {
    d.DecodeConfig(root, into);
  } catch (const ConvertError& e) {
    return Fail("unmarshall: convert yaml to json: " + e.text);
  } catch (const YAML::Exception& e) {
    return Fail("unmarshall: convert yaml to json: " + std::string(e.what()));
  }
  if (d.mismatch) return Fail("unmarshall json: " + *d.mismatch);
  return Ok();
}

Value Encode(const Config& c) {
  Value m = WithExtra(c.extra);
  Str(m, "kind", c.Kind, false);
  Str(m, "apiVersion", c.APIVersion, false);
  Value prefs = WithExtra(c.Preferences.extra);
  Flag(prefs, "colors", c.Preferences.Colors, true);
  AnyValue(prefs, "extensions", c.Preferences.Extensions);
  m.Set("preferences", std::move(prefs));
  Str(m, "current-context", c.CurrentContext, false);
  m.Set("clusters", EntryList(c.Clusters, "cluster", [](const ClusterConfig& e) { return EncodeCluster(e.Cluster); }));
  m.Set("contexts", EntryList(c.Contexts, "context", [](const ContextConfig& e) { return EncodeContext(e.Context); }));
  m.Set("users", EntryList(c.Users, "user", [](const UserConfig& e) { return EncodeAuthInfo(e.User); }));
  return m;
}

}  // namespace vx::kubeconfig

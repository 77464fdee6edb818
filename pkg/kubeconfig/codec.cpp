#include "pkg/kubeconfig/codec.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/field_table.h"
#include "pkg/kubeconfig/yaml_emit.h"

namespace vx::kubeconfig {

using fields::Field;
using fields::kOmitEmpty;

// One field table per record drives both directions (lib/base/field_table.h):
// the key, the member and whether an empty value is left out when writing.
// The tables sit in the records' namespace, where lookup from the shared
// templates finds them. How a value is read and written follows from the
// member's type:
//   std::string     any scalar (numbers and bools too), as its text
//   bool            an unquoted YAML bool word only
//   vector, map     a sequence, a mapping; an empty vector is written as null
//   optional<T>     null clears it; written only when present
//   a record        a mapping; keys the table does not name go to `extra`
// Null leaves any other field as it was; a value of another kind is a type
// mismatch, reported with the field's path.

constexpr auto FieldsOf(const Preferences*) {
  return std::tuple{
      Field("colors", &Preferences::Colors, kOmitEmpty),
      Field("extensions", &Preferences::Extensions),
  };
}

constexpr auto FieldsOf(const Cluster*) {
  return std::tuple{
      Field("LocationOfOrigin", &Cluster::LocationOfOrigin, kOmitEmpty),
      Field("server", &Cluster::Server),
      Field("tls-server-name", &Cluster::TLSServerName, kOmitEmpty),
      Field("insecure-skip-tls-verify", &Cluster::InsecureSkipTLSVerify, kOmitEmpty),
      Field("certificate-authority", &Cluster::CertificateAuthority, kOmitEmpty),
      Field("certificate-authority-data", &Cluster::CertificateAuthorityData, kOmitEmpty),
      Field("proxy-url", &Cluster::ProxyURL, kOmitEmpty),
      Field("extensions", &Cluster::Extensions),
  };
}

constexpr auto FieldsOf(const Context*) {
  return std::tuple{
      Field("LocationOfOrigin", &Context::LocationOfOrigin, kOmitEmpty),
      Field("cluster", &Context::Cluster),
      Field("user", &Context::User),
      Field("namespace", &Context::Namespace, kOmitEmpty),
      Field("extensions", &Context::Extensions),
  };
}

constexpr auto FieldsOf(const ExecEnvVar*) {
  return std::tuple{
      Field("name", &ExecEnvVar::Name),
      Field("value", &ExecEnvVar::Value),
  };
}

constexpr auto FieldsOf(const ExecConfig*) {
  return std::tuple{
      Field("command", &ExecConfig::Command),
      Field("args", &ExecConfig::Args),
      Field("env", &ExecConfig::Env),
      Field("apiVersion", &ExecConfig::APIVersion, kOmitEmpty),
      Field("installHint", &ExecConfig::InstallHint, kOmitEmpty),
      Field("provideClusterInfo", &ExecConfig::ProvideClusterInfo),
      Field("Config", &ExecConfig::Config),
      Field("interactiveMode", &ExecConfig::InteractiveMode, kOmitEmpty),
      Field("StdinUnavailable", &ExecConfig::StdinUnavailable, kOmitEmpty),
      Field("StdinUnavailableMessage", &ExecConfig::StdinUnavailableMessage, kOmitEmpty),
  };
}

constexpr auto FieldsOf(const AuthProviderConfig*) {
  return std::tuple{
      Field("name", &AuthProviderConfig::Name),
      Field("config", &AuthProviderConfig::Config, kOmitEmpty),
  };
}

constexpr auto FieldsOf(const AuthInfo*) {
  return std::tuple{
      Field("LocationOfOrigin", &AuthInfo::LocationOfOrigin, kOmitEmpty),
      Field("client-certificate", &AuthInfo::ClientCertificate, kOmitEmpty),
      Field("client-certificate-data", &AuthInfo::ClientCertificateData, kOmitEmpty),
      Field("client-key", &AuthInfo::ClientKey, kOmitEmpty),
      Field("client-key-data", &AuthInfo::ClientKeyData, kOmitEmpty),
      Field("token", &AuthInfo::Token, kOmitEmpty),
      Field("tokenFile", &AuthInfo::TokenFile, kOmitEmpty),
      Field("as", &AuthInfo::As, kOmitEmpty),
      Field("act-as", &AuthInfo::Impersonate, kOmitEmpty),
      Field("act-as-uid", &AuthInfo::ImpersonateUID, kOmitEmpty),
      Field("act-as-groups", &AuthInfo::ImpersonateGroups, kOmitEmpty),
      Field("act-as-user-extra", &AuthInfo::ImpersonateUserExtra, kOmitEmpty),
      Field("username", &AuthInfo::Username, kOmitEmpty),
      Field("password", &AuthInfo::Password, kOmitEmpty),
      Field("auth-provider", &AuthInfo::AuthProvider),
      Field("exec", &AuthInfo::Exec),
      Field("extensions", &AuthInfo::Extensions),
  };
}

constexpr auto FieldsOf(const ClusterConfig*) {
  return std::tuple{
      Field("name", &ClusterConfig::Name),
      Field("cluster", &ClusterConfig::Cluster),
  };
}

constexpr auto FieldsOf(const ContextConfig*) {
  return std::tuple{
      Field("name", &ContextConfig::Name),
      Field("context", &ContextConfig::Context),
  };
}

constexpr auto FieldsOf(const UserConfig*) {
  return std::tuple{
      Field("name", &UserConfig::Name),
      Field("user", &UserConfig::User),
  };
}

constexpr auto FieldsOf(const Config*) {
  return std::tuple{
      Field("kind", &Config::Kind),
      Field("apiVersion", &Config::APIVersion),
      Field("preferences", &Config::Preferences),
      Field("current-context", &Config::CurrentContext),
      Field("clusters", &Config::Clusters),
      Field("contexts", &Config::Contexts),
      Field("users", &Config::Users),
  };
}

namespace {

using fields::ForEachField;
using fields::IsMap;
using fields::IsOptional;
using fields::IsVector;
using fields::Record;

constexpr int kMaxDepth = 200;
// Aliases let a small file name a huge tree; stop well before memory runs out.
constexpr long kMaxNodes = 1'000'000;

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

// What a JSON decoder would call the value, for type-mismatch messages.
std::string KindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "array";
    case YAML::NodeType::Map: return "object";
    case YAML::NodeType::Scalar:
      if (IsQuoted(n)) return "string";
      if (ResolveBool(n.Scalar())) return "bool";
      if (StartsLikeNumber(n.Scalar())) return "number";
      return "string";
    default: return "null";
  }
}

// Field paths read as in a JSON decoder's messages: "users.user.exec.env"
// for a key of a record in a list, whatever the entry's position.
std::string Child(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

// Reads a YAML tree into the model. `depth` is how deep a node lies (the
// document is 0; a record's fields and a list's or map's items lie one
// deeper than it). Records, items and free-form nodes count towards
// kMaxNodes, a record that is a list item as both.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  // The first conversion failure (text the model cannot hold), and the
  // first value of the wrong type for its field.
  std::optional<std::string> failure;
  std::optional<std::string> mismatch;
  // The anchored nodes and where they stand.
  std::vector<Anchor> anchors;

  template <class T>
  void Decode(const YAML::Node& n, const std::string& path, int depth, T& out) {
    if constexpr (!std::is_same_v<T, std::optional<Value>>) {
      Noted noted(*this, n);
      DecodeAny(n, path, depth, out);
    } else {
      DecodeAny(n, path, depth, out);
    }
  }

 private:
  // Where an anchored node stands; inside an alias's copy nothing is noted,
  // so only the places that would be written are.
  class Noted {
   public:
    Noted(Decoder& d, const YAML::Node& n) : d_(d), repeat_(d.Note(n)) {
      if (repeat_) ++d_.in_repeat_;
    }
    ~Noted() {
      if (repeat_) --d_.in_repeat_;
    }

   private:
    Decoder& d_;
    bool repeat_;
  };

  // Records n's place when it carries an anchor (the mark of an anchored
  // node is its '&'; an alias shares the node); true for an alias.
  bool Note(const YAML::Node& n) {
    const int pos = n.Mark().pos;
    if (pos < 0 || static_cast<size_t>(pos) >= text_.size() || text_[pos] != '&') return false;
    auto [it, added] = anchor_at_.emplace(pos, anchors.size());
    if (added) {
      size_t end = static_cast<size_t>(pos) + 1;
      while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) &&
             std::string_view(",[]{}").find(text_[end]) == std::string_view::npos)
        ++end;
      anchors.push_back({std::string(text_.substr(pos + 1, end - pos - 1)), {}});
    }
    if (in_repeat_ == 0) anchors[it->second].places.push_back(place_);
    return !added;
  }

  struct Place {
    Place(Decoder& d, std::string step) : d_(d) { d_.place_.push_back(std::move(step)); }
    ~Place() { d_.place_.pop_back(); }
    Decoder& d_;
  };

  // A list item's step: "#<name>" when its name is given and no other item
  // of the list has it (so that sorting the list cannot move it), else its
  // index.
  static std::vector<std::string> ItemSteps(const YAML::Node& list) {
    std::vector<std::string> names;
    for (const auto& item : list) {
      std::string name;
      if (item.Type() == YAML::NodeType::Map) {
        const YAML::Node n = item["name"];
        if (n && n.Type() == YAML::NodeType::Scalar) name = n.Scalar();
      }
      names.push_back(std::move(name));
    }
    std::vector<std::string> steps;
    for (size_t i = 0; i < names.size(); ++i) {
      const bool unique = !names[i].empty() && std::count(names.begin(), names.end(), names[i]) == 1;
      steps.push_back(unique ? "#" + names[i] : "[" + std::to_string(i) + "]");
    }
    return steps;
  }

  template <class T>
  void DecodeAny(const YAML::Node& n, const std::string& path, int depth, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (n.Type() == YAML::NodeType::Scalar) out = n.Scalar();
      else if (n.Type() != YAML::NodeType::Null) Mismatch(n, path, "string");
    } else if constexpr (std::is_same_v<T, bool>) {
      DecodeFlag(n, path, out);
    } else if constexpr (std::is_same_v<T, std::optional<Value>>) {
      if (n.Type() == YAML::NodeType::Null) out.reset();
      else out = ToValue(n, depth);
    } else if constexpr (IsOptional<T>::value) {
      if (n.Type() == YAML::NodeType::Null) out.reset();
      else DecodeAny(n, path, depth, out.emplace());
    } else if constexpr (IsVector<T>::value) {
      DecodeList(n, path, depth, out);
    } else if constexpr (IsMap<T>::value) {
      DecodeMap(n, path, depth, out);
    } else {
      static_assert(Record<T>, "a record needs a FieldsOf table");
      DecodeRecord(n, path, depth, out);
    }
  }

  bool Enter(int depth) {
    if (failure) return false;
    if (depth > kMaxDepth) failure = "document nested too deeply";
    else if (++nodes_ > kMaxNodes) failure = "document too large";
    return !failure;
  }

  void Abort(std::string text) {
    if (!failure) failure = std::move(text);
  }

  void Mismatch(const YAML::Node& n, const std::string& path, const char* type) {
    if (!mismatch) {
      mismatch =
          "cannot unmarshal " + KindName(n) + " into field " + (path.empty() ? "config" : path) + " of type " + type;
    }
  }

  std::string KeyText(const YAML::Node& k) {
    if (k.Type() == YAML::NodeType::Scalar) return k.Scalar();
    if (k.Type() == YAML::NodeType::Null) return "null";
    Abort("mapping key is not a scalar");
    return {};
  }

  // A mapping's keys and values as kubectl's YAML reader takes them: a key
  // given again replaces the earlier value (null too), and a merge key (a
  // plain "<<") sets the keys of the mapping it names, or of each mapping
  // of a sequence with the earlier ones winning, at its own place; so keys
  // after it override the merged ones and keys before it are overridden.
  struct Entries {
    std::vector<std::pair<std::string, YAML::Node>> list;
    std::unordered_map<std::string, size_t> index;
    void Put(std::string key, const YAML::Node& value) {
      auto [it, added] = index.emplace(key, list.size());
      if (added) list.emplace_back(std::move(key), value);
      else list[it->second].second.reset(value);  // rebinds the handle; = would write into the shared node
    }
  };

  static bool IsMergeKey(const YAML::Node& k) {
    return k.Type() == YAML::NodeType::Scalar && k.Scalar() == "<<" &&
           (k.Tag() == "?" || k.Tag() == "tag:yaml.org,2002:merge");
  }

  Entries EntriesOf(const YAML::Node& map, int depth) {
    Entries out;
    AddEntries(map, depth, 0, out);
    return out;
  }

  void AddEntries(const YAML::Node& map, int depth, int merges, Entries& out) {
    for (const auto& kv : map) {
      if (failure) return;
      if (IsMergeKey(kv.first)) {
        Merge(kv.second, depth, merges + 1, out);
        continue;
      }
      if (merges > 0 && !Enter(depth)) return;  // merged keys count as nodes: aliases can multiply them
      out.Put(KeyText(kv.first), kv.second);
    }
  }

  void Merge(const YAML::Node& v, int depth, int merges, Entries& out) {
    if (merges > kMaxDepth) return Abort("merge keys nested too deeply");
    if (v.Type() == YAML::NodeType::Map) return AddEntries(v, depth, merges, out);
    bool maps = v.Type() == YAML::NodeType::Sequence;
    for (size_t i = 0; maps && i < v.size(); ++i) maps = v[i].Type() == YAML::NodeType::Map;
    if (!maps) return Abort("map merge requires map or sequence of maps as the value");
    for (size_t i = v.size(); i-- > 0;) AddEntries(v[i], depth, merges, out);
  }

  Value ToValue(const YAML::Node& n, int depth) {
    if (!Enter(depth)) return Value::Null();
    Noted noted(*this, n);
    switch (n.Type()) {
      case YAML::NodeType::Scalar: return IsQuoted(n) ? Value::String(n.Scalar()) : Value::Plain(n.Scalar());
      case YAML::NodeType::Sequence: {
        Value v = Value::Sequence();
        size_t i = 0;
        for (const auto& item : n) {
          Place place(*this, "[" + std::to_string(i++) + "]");
          v.items.push_back(ToValue(item, depth + 1));
        }
        return v;
      }
      case YAML::NodeType::Map: {
        Value v = Value::Mapping();
        for (const auto& [key, item] : EntriesOf(n, depth + 1).list) {
          Place place(*this, key);
          v.Set(key, ToValue(item, depth + 1));
        }
        return v;
      }
      default: return Value::Null();
    }
  }

  void DecodeFlag(const YAML::Node& n, const std::string& path, bool& out) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() == YAML::NodeType::Scalar && !IsQuoted(n)) {
      if (auto b = ResolveBool(n.Scalar())) {
        out = *b;
        return;
      }
    }
    Mismatch(n, path, "bool");
  }

  template <class T>
  void DecodeList(const YAML::Node& n, const std::string& path, int depth, std::vector<T>& out) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Sequence) return Mismatch(n, path, "list");
    out.clear();
    const std::vector<std::string> steps = ItemSteps(n);
    size_t i = 0;
    for (const auto& item : n) {
      if (!Enter(depth + 1)) return;
      Place place(*this, steps[i++]);
      Decode(item, path, depth + 1, out.emplace_back());
    }
  }

  template <class T>
  void DecodeMap(const YAML::Node& n, const std::string& path, int depth, std::map<std::string, T>& out) {
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Map) return Mismatch(n, path, "map");
    for (const auto& [key, item] : EntriesOf(n, depth + 1).list) {
      if (!Enter(depth + 1)) return;
      Place place(*this, key);
      Decode(item, path, depth + 1, out[key]);
    }
  }

  template <class R>
  void DecodeRecord(const YAML::Node& n, const std::string& path, int depth, R& out) {
    if (!Enter(depth)) return;
    if (n.Type() == YAML::NodeType::Null) return;
    if (n.Type() != YAML::NodeType::Map) return Mismatch(n, path, "object");
    for (const auto& [key, item] : EntriesOf(n, depth + 1).list) {
      Place place(*this, key);
      bool known = false;
      ForEachField<R>([&](const auto& field) {
        if (known || key != field.key) return;
        known = true;
        Decode(item, Child(path, field.key), depth + 1, out.*field.member);
      });
      if (!known) out.extra.Set(key, ToValue(item, depth + 1));
    }
  }

  long nodes_ = 0;
  std::string_view text_;
  std::vector<std::string> place_;
  std::map<int, size_t> anchor_at_;  // mark position -> index in anchors
  int in_repeat_ = 0;
};

template <class T>
Value Encoded(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) return Value::Null();
    Value seq = Value::Sequence();
    for (const auto& item : v) seq.items.push_back(Encoded(item));
    return seq;
  } else if constexpr (IsMap<T>::value) {
    Value m = Value::Mapping();
    for (const auto& [k, item] : v) m.Set(k, Encoded(item));
    return m;
  } else {
    static_assert(Record<T>, "a record needs a FieldsOf table");
    // The keys the model does not name first; a named field replaces one.
    Value m = Value::Mapping();
    if (v.extra.kind == Value::Kind::Mapping) {
      for (size_t i = 0; i < v.extra.keys.size(); ++i) m.Set(v.extra.keys[i], v.extra.items[i]);
    }
    ForEachField<T>([&](const auto& field) {
      const auto& member = v.*field.member;
      if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
        if (member) m.Set(field.key, Encoded(*member));
      } else if (!field.Omits(member)) {
        m.Set(field.key, Encoded(member));
      }
    });
    return m;
  }
}

}  // namespace

Status DecodeYAML(std::string_view text, Config& into) {
  const std::string convert = "unmarshall: convert yaml to json: ";
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail(convert + e.what());
  }
  Decoder d(text);
  try {
    d.Decode(root, "", 0, into);
  } catch (const YAML::Exception& e) {
    return Fail(convert + e.what());
  }
  if (d.failure) return Fail(convert + *d.failure);
  if (d.mismatch) return Fail("unmarshall json: " + *d.mismatch);
  into.anchors = std::move(d.anchors);
  return Ok();
}

Value Encode(const Config& c) { return Encoded(c); }

}  // namespace vx::kubeconfig

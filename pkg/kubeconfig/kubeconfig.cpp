#include "pkg/kubeconfig/kubeconfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <cerrno>

#include "lib/base/files.h"
#include "pesk/pesklog/log.h"
#include "pkg/kubeconfig/codec.h"
#include "pkg/kubeconfig/lock_file.h"
#include "pkg/kubeconfig/yaml_emit.h"

namespace vx::kubeconfig {

namespace {

bool EqualsNew(const Config& c) {
  const Config fresh = NewConfig();
  return c.Kind == fresh.Kind && c.APIVersion == fresh.APIVersion && !c.Preferences.Colors &&
         !c.Preferences.Extensions && c.CurrentContext.empty() && c.Clusters.empty() && c.Contexts.empty() &&
         c.Users.empty();
}

}  // namespace

std::optional<std::string> MissingEntries(const Config& c) {
  std::vector<std::string> missing;
  if (c.Clusters.empty()) missing.emplace_back("no clusters defined");
  if (c.Users.empty()) missing.emplace_back("no users defined");
  if (c.Contexts.empty()) missing.emplace_back("no contexts defined");
  if (missing.empty()) return std::nullopt;
  std::string combined = missing.front();
  for (size_t i = 1; i < missing.size(); ++i) combined = missing[i] + " + " + combined;
  return combined;
}

namespace {

template <class T>
void SortByName(std::vector<T>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const T& a, const T& b) { return a.Name < b.Name; });
}

std::string Dir(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? (slash == 0 ? "/" : ".") : path.substr(0, slash);
}

std::unexpected<Error> LoadFail(LoadFailure reason, std::string msg) {
  Error e(std::move(msg));
  e.WithPayload(std::make_shared<LoadFailurePayload>(reason));
  return Fail(std::move(e));
}

}  // namespace

bool IsMissingOrEmpty(const Error& load_error) {
  const auto* p = load_error.As<LoadFailurePayload>();
  return p != nullptr && p->reason != LoadFailure::Other;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
      }
    }
  }
  return out + "\"";
}

namespace {

// `whole`: the file must hold a cluster, a user and a context itself.
Result<Config> LoadFile(const std::string& path, const std::vector<Validator>& validators, bool whole) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return LoadFail(LoadFailure::Missing, "load kubeconfig: file " + Quote(path) + " does not exist");
    }
  } else if (S_ISDIR(st.st_mode)) {
    return LoadFail(LoadFailure::Missing, "load kubeconfig: file " + Quote(path) + " does not exist");
  }
  auto data = ReadFile(path);
  if (!data) {
    return LoadFail(LoadFailure::Other,
                    "load kubeconfig: failed to read file " + Quote(path) + ": " + data.error().Text());
  }

  auto invalid = [&](const std::string& why, LoadFailure reason = LoadFailure::Other) {
    return LoadFail(reason, "load kubeconfig: config " + Quote(path) + " invalid: " + why);
  };
  Config c = NewConfig();
  if (auto st2 = Unmarshal(*data, c); !st2) return invalid(st2.error().Text());
  if (EqualsNew(c)) {
    // Keys the model does not name still count as content: a caller that
    // starts afresh on an empty file must not drop them.
    bool nothing_else = c.extra.keys.empty() && c.Preferences.extra.keys.empty();
    return invalid("config is empty", nothing_else ? LoadFailure::Empty : LoadFailure::Other);
  }
  if (auto why = MissingEntries(c); why && whole) return invalid(*why);
  for (const auto& validate : validators) {
    if (auto v = validate(c); !v) return invalid(v.error().Text());
  }
  SortByName(c.Clusters);
  SortByName(c.Users);
  SortByName(c.Contexts);
  return c;
}

}  // namespace

Result<Config> Load(const std::string& path, const std::vector<Validator>& validators) {
  return LoadFile(path, validators, true);
}

Result<Config> LoadPart(const std::string& path) { return LoadFile(path, {}, false); }

Status Unmarshal(std::string_view yaml, Config& c) { return DecodeYAML(yaml, c); }

Result<Config> Parse(std::string_view yaml) {
  Config c = NewConfig();
  if (auto s = Unmarshal(yaml, c); !s) return Fail(s.error());
  return c;
}

namespace {

// The value at a place of the written tree, or nullptr.
Value* At(Value& root, const std::vector<std::string>& place) {
  Value* v = &root;
  for (const auto& step : place) {
    Value* next = nullptr;
    if (v->kind == Value::Kind::Sequence && step.size() > 2 && step.front() == '[' && step.back() == ']') {
      size_t i = std::stoul(step.substr(1, step.size() - 2));
      if (i < v->items.size()) next = &v->items[i];
    } else if (v->kind == Value::Kind::Sequence && !step.empty() && step.front() == '#') {
      // The item of that name, when exactly one has it.
      for (auto& item : v->items) {
        const Value* name = item.kind == Value::Kind::Mapping ? item.Find("name") : nullptr;
        if (name && name->kind == Value::Kind::Scalar && name->text == step.substr(1)) {
          if (next) return nullptr;
          next = &item;
        }
      }
    } else if (v->kind == Value::Kind::Mapping) {
      for (size_t i = 0; i < v->keys.size(); ++i)
        if (v->keys[i] == step) next = &v->items[i];
    }
    if (!next) return nullptr;
    v = next;
  }
  return v;
}

// Each value's position in the written text (mappings in key order).
void NumberInWrittenOrder(const Value& v, std::map<const Value*, size_t>& order) {
  order.emplace(&v, order.size());
  if (v.kind == Value::Kind::Sequence) {
    for (const auto& item : v.items) NumberInWrittenOrder(item, order);
  } else if (v.kind == Value::Kind::Mapping) {
    std::vector<size_t> keys(v.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = i;
    std::stable_sort(keys.begin(), keys.end(), [&](size_t a, size_t b) { return v.keys[a] < v.keys[b]; });
    for (size_t i : keys) NumberInWrittenOrder(v.items[i], order);
  }
}

// Marks the anchors read from the file on the tree: the first place written
// carries the anchor, the others that still hold the same value (as the
// unmarked tree has it) its alias.
void MarkAnchors(Value& root, const std::vector<Anchor>& anchors) {
  const Value original = root;
  std::map<const Value*, size_t> order;
  NumberInWrittenOrder(original, order);
  for (const auto& a : anchors) {
    std::vector<std::pair<Value*, const Value*>> at;  // (to mark, as it was)
    for (const auto& place : a.places) {
      Value* mark = At(root, place);
      const Value* was = At(const_cast<Value&>(original), place);
      if (mark && was && mark != &root) at.emplace_back(mark, was);
    }
    if (at.empty()) continue;
    std::stable_sort(at.begin(), at.end(),
                     [&](const auto& x, const auto& y) { return order[x.second] < order[y.second]; });
    if (!at.front().first->alias.empty() || !at.front().first->anchor.empty()) continue;
    at.front().first->anchor = a.name;
    for (size_t i = 1; i < at.size(); ++i)
      if (*at[i].second == *at.front().second && at[i].first->anchor.empty()) *at[i].first = Value{.alias = a.name};
  }
}

}  // namespace

Result<std::string> Marshal(const Config& c) {
  Value tree = Encode(c);
  std::string plain = EmitYAML(tree);
  if (c.anchors.empty()) return plain;
  // The file's anchors and aliases are kept where the values they stand for
  // are unchanged; the text is used only when it reads back as the same.
  MarkAnchors(tree, c.anchors);
  std::string anchored = EmitYAML(tree);
  Config back = NewConfig();
  if (!DecodeYAML(anchored, back) || EmitYAML(Encode(back)) != plain) return plain;
  return anchored;
}

Status AddCluster(Config& c, const ClusterConfig* cluster) {
  if (cluster == nullptr) return Fail("add cluster: is nil");
  if (cluster->Cluster == kubeconfig::Cluster{}) return Fail("add cluster: is empty");
  c.Clusters.push_back(*cluster);
  return Ok();
}

Status AddUser(Config& c, const UserConfig* user) {
  if (user == nullptr) return Fail("add user: is nil");
  if (user->User == AuthInfo{}) return Fail("add user: is empty");
  c.Users.push_back(*user);
  return Ok();
}

Status AddContext(Config& c, const ContextConfig* context) {
  if (context == nullptr) return Fail("add context: is nil");
  if (context->Context == kubeconfig::Context{}) return Fail("add context: is empty");
  c.Contexts.push_back(*context);
  return Ok();
}

const ClusterConfig* GetCluster(const Config& c, std::string_view name) {
  for (const auto& cl : c.Clusters) {
    if (cl.Name == name) return &cl;
  }
  return nullptr;
}

bool ContextExists(const Config& c, std::string_view name) {
  return std::any_of(c.Contexts.begin(), c.Contexts.end(), [&](const ContextConfig& x) { return x.Name == name; });
}

Status UpdateCurrentContext(Config& c, const std::string& name) {
  if (!ContextExists(c, name)) return Fail("context not found: " + name);
  c.CurrentContext = name;
  if (auto s = SaveConfig(c); !s) return s;
  pesk::Success("updated context");
  return Ok();
}

Result<std::string> DefaultPath() {
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  return *home + "/.kube/config";
}

Status SaveConfig(const Config& c) {
  auto path = DefaultPath();
  if (!path) return Fail(path.error());
  return SaveConfigTo(c, *path);
}

Status WriteConfigLocked(const Config& c, const std::string& path) {
  auto data = Marshal(c);
  if (!data) return Fail(data.error());
  return WriteFileAtomic(path, *data, LinkMode::kFollow, WriteOptions{.mode = 0700, .keep_existing_mode = true});
}

Status SaveConfigTo(const Config& c, const std::string& path) {
  if (auto s = MakeDirs(Dir(path), 0755); !s) return s;
  auto lock = LockFile::Acquire(path);
  if (!lock) return Fail(lock.error());
  return WriteConfigLocked(c, path);
}

Status ModifyConfig(const std::string& path, const Change& change) {
  if (auto s = MakeDirs(Dir(path), 0755); !s) return s;
  auto lock = LockFile::Acquire(path);
  if (!lock) return Fail(lock.error());
  auto current = Load(path);
  if (!current) {
    if (!IsMissingOrEmpty(current.error())) return Fail(current.error());
    current = NewConfig();
  }
  if (auto s = change(*current); !s) return s;
  return WriteConfigLocked(*current, path);
}

}  // namespace vx::kubeconfig

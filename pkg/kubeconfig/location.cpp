#include "pkg/kubeconfig/location.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "lib/kube/config.h"
#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/kubeconfig/lock_file.h"
#include "lib/base/files.h"

namespace vx::kubeconfig {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

template <class T>
void AppendNew(std::vector<T>& into, const std::vector<T>& from) {
  for (const auto& e : from) {
    bool known = std::any_of(into.begin(), into.end(), [&](const T& x) { return x.Name == e.Name; });
    if (!known) into.push_back(e);
  }
}

template <class T>
void SortByName(std::vector<T>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const T& a, const T& b) { return a.Name < b.Name; });
}

std::string ListName(const Files& files) {
  std::string joined;
  for (const auto& p : files.read) joined += (joined.empty() ? "" : ":") + p;
  return joined;
}

}  // namespace

Result<Files> Locate(const std::string& explicit_path) {
  if (!explicit_path.empty()) return Files{{explicit_path}, explicit_path};
  auto listed = kube::DefaultKubeconfigPaths();
  if (!listed) return Fail(listed.error());
  // A name listed twice is read once, at its first place.
  Files files;
  std::set<std::string> seen;
  for (auto& p : *listed) {
    if (seen.insert(p).second) files.read.push_back(p);
  }
  files.write = files.read.back();
  for (const auto& p : files.read) {
    if (Exists(p)) {
      files.write = p;
      break;
    }
  }
  return files;
}

Config MergeParts(const std::vector<Config>& parts) {
  if (parts.empty()) return NewConfig();
  Config merged = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) {
    AppendNew(merged.Clusters, parts[i].Clusters);
    AppendNew(merged.Users, parts[i].Users);
    AppendNew(merged.Contexts, parts[i].Contexts);
    if (merged.CurrentContext.empty()) merged.CurrentContext = parts[i].CurrentContext;
  }
  return merged;
}

Result<Config> LoadMerged(const Files& files) {
  if (files.read.size() == 1) return Load(files.read.front());
  std::vector<Config> loaded;
  std::optional<Error> write_error;
  std::optional<Error> last_error;
  for (const auto& path : files.read) {
    auto one = LoadPart(path);
    if (!one) {
      if (!IsMissingOrEmpty(one.error())) return Fail(one.error());
      if (path == files.write) write_error = one.error();
      last_error = one.error();
      continue;
    }
    loaded.push_back(std::move(*one));
  }
  if (loaded.empty()) return Fail(write_error ? *write_error : *last_error);
  std::optional<Config> merged = MergeParts(loaded);
  // A file of the list may hold only clusters, or only users: kubectl
  // checks what they give together.
  if (auto why = MissingEntries(*merged))
    return Fail("load kubeconfig: config " + Quote(ListName(files)) + " invalid: " + *why);
  SortByName(merged->Clusters);
  SortByName(merged->Users);
  SortByName(merged->Contexts);
  return std::move(*merged);
}

Status ModifyConfigs(const Files& files, const PartsChange& change) {
  if (files.read.size() == 1 && files.read.front() == files.write) {
    return ModifyConfig(files.write, [&](Config& c) {
      std::vector<Config> parts{std::move(c)};
      auto st = change(parts, 0);
      c = std::move(parts.front());
      return st;
    });
  }
  // Every file that exists, and the one new entries go to, is locked and
  // read again before anything changes.
  std::vector<LockFile> locks;
  std::vector<Config> parts;
  size_t write_index = 0;
  std::vector<bool> present;
  for (size_t i = 0; i < files.read.size(); ++i) {
    const std::string& path = files.read[i];
    if (path == files.write) write_index = i;
    const bool exists = Exists(path);
    present.push_back(exists);
    if (exists || path == files.write) {
      if (auto s = MakeDirs(DirOf(path), 0755); !s) return s;
      auto lock = LockFile::Acquire(path);
      if (!lock) return Fail(lock.error());
      locks.push_back(std::move(*lock));
    }
    auto part = exists ? LoadPart(path) : Result<Config>(NewConfig());
    if (!part) {
      if (!IsMissingOrEmpty(part.error())) return Fail(part.error());
      part = NewConfig();
    }
    parts.push_back(std::move(*part));
  }
  const std::vector<Config> before = parts;
  if (auto s = change(parts, write_index); !s) return s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == before[i]) continue;
    if (!present[i] && files.read[i] != files.write) continue;  // kubectl never creates another file
    if (auto s = WriteConfigLocked(parts[i], files.read[i]); !s) return s;
  }
  return Ok();
}

}  // namespace vx::kubeconfig

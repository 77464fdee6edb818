#include "pkg/kubeconfig/location.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "lib/kube/config.h"
#include "pkg/kubeconfig/kubeconfig.h"

namespace vx::kubeconfig {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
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

Result<Config> LoadMerged(const Files& files) {
  if (files.read.size() == 1) return Load(files.read.front());
  std::optional<Config> merged;
  std::optional<Error> write_error;
  std::optional<Error> last_error;
  for (const auto& path : files.read) {
    auto one = Load(path);
    if (!one) {
      if (!IsMissingOrEmpty(one.error())) return Fail(one.error());
      if (path == files.write) write_error = one.error();
      last_error = one.error();
      continue;
    }
    if (!merged) {
      merged = std::move(*one);
      continue;
    }
    AppendNew(merged->Clusters, one->Clusters);
    AppendNew(merged->Users, one->Users);
    AppendNew(merged->Contexts, one->Contexts);
    if (merged->CurrentContext.empty()) merged->CurrentContext = one->CurrentContext;
  }
  if (!merged) return Fail(write_error ? *write_error : *last_error);
  SortByName(merged->Clusters);
  SortByName(merged->Users);
  SortByName(merged->Contexts);
  return std::move(*merged);
}

}  // namespace vx::kubeconfig

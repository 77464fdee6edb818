#include "lib/kube/token_file.h"

#include <sys/stat.h>

#include "lib/base/files.h"

namespace vx::kube {

TokenFile::TokenFile(std::string path, std::string initial) : path_(std::move(path)), token_(std::move(initial)) {}

Result<std::string> TokenFile::Token() {
  std::lock_guard lock(mu_);
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (read_once_ || !token_.empty()) return token_;
    auto r = ReadFile(path_);
    return Fail(r ? Error("token file " + path_ + " vanished") : r.error());
  }
  bool changed = !read_once_ || st.st_ino != ino_ || st.st_size != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
                 st.st_mtim.tv_nsec != mtime_.tv_nsec;
  if (!changed) return token_;
  auto content = ReadFile(path_);
  if (!content) {
    if (read_once_ || !token_.empty()) return token_;
    return Fail(content.error().Wrap("reading token file"));
  }
  std::string t = *content;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  token_ = t;
  read_once_ = true;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtime_ = st.st_mtim;
  return token_;
}

}  // namespace vx::kube

// kubectl's lock on a kubeconfig: the file path with ".lock" appended,
// created exclusively and removed when the write is done, so kubectl and we
// never write the file at the same time.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace vx::kubeconfig {

class LockFile {
 public:
  // Waits briefly for another writer to finish, then gives up.
  static Result<LockFile> Acquire(const std::string& path);
  LockFile(LockFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vx::kubeconfig

// A bearer token kept in a file that may be replaced at any time (projected
// service-account tokens rotate): read again whenever the file changes.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <ctime>

#include "lib/base/error.h"

namespace vx::kube {

class TokenFile {
 public:
  // `initial` is used until the file has been read once.
  TokenFile(std::string path, std::string initial = "");
  // The current token. When the file cannot be read the last good token is
  // kept (a rotation replaces the file, it may vanish for a moment).
  Result<std::string> Token();

 private:
  std::string path_;
  std::mutex mu_;
  std::string token_;
  bool read_once_ = false;
  ino_t ino_ = 0;
  off_t size_ = -1;
  timespec mtime_{};
};

}  // namespace vx::kube

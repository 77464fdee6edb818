#include "pkg/kubeconfig/lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vx::kubeconfig {

Result<LockFile> LockFile::Acquire(const std::string& path) {
  const std::string lock = path + ".lock";
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return LockFile(lock);
    }
    int err = errno;
    if (err != EEXIST || std::chrono::steady_clock::now() >= give_up) {
      std::string msg = "open " + lock + ": " + std::strerror(err);
      if (err == EEXIST) msg += " (another program is writing the kubeconfig, or a stale lock file is left)";
      return Fail(msg);
    }
    std::this_thread::sleep_for(50ms);
  }
}

LockFile::~LockFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace vx::kubeconfig

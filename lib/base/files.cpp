#include "lib/base/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace vx {

namespace {
Error SysError(const std::string& what, const std::string& path, int err) {
  Error e(what + " " + path + ": " + std::strerror(err));
  if (err == ENOENT) e = Error(ErrFileNotFound).Wrap(what + " " + path);
  return e;
}

// Reads to the end and closes fd.
Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}
}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  return ReadAll(fd, path);
}

Result<std::string> ReadOwnFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(SysError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return Fail("refusing " + path + ": not a file of this user's alone");
  }
  return ReadAll(fd, path);
}

Result<std::string> WriteTarget(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return Fail(SysError("readlink", path, errno));
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return Fail(SysError("open", path, ENOENT));
    if (target.front() != '/') {
      auto slash = cur.rfind('/');
      if (slash != std::string::npos) target = cur.substr(0, slash + 1) + target;
    }
    cur = std::move(target);
  }
  return Fail(SysError("open", path, ELOOP));
}

Status WriteFileAtomic(const std::string& path, std::string_view data, LinkMode links, WriteOptions opts) {
  std::string target = path;
  if (links == LinkMode::kFollow) {
    auto target_or = WriteTarget(path);
    if (!target_or) return Fail(target_or.error());
    target = std::move(*target_or);
  }
  mode_t mode = opts.mode;
  struct stat st {};
  if (links == LinkMode::kReplace && ::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(SysError("open", path, EISDIR));
    if (opts.keep_existing_mode && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  } else if (links == LinkMode::kFollow && ::stat(target.c_str(), &st) == 0) {
    // Writing in place would open the file for writing: refuse what that
    // open refuses (a read-only file for anyone but a privileged user).
    if (S_ISREG(st.st_mode)) {
      int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (probe < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return Fail(SysError("open", path, errno));
      if (probe >= 0) ::close(probe);
    }
    if (opts.keep_existing_mode) mode = st.st_mode & 07777;
  }
  auto slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  if (dir.empty()) dir = "/";
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device rd;
  std::string tmp = dir + "/." + base + ".tmp" + std::to_string(rd() % 1000000);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", path, errno));
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(SysError(what, path, err));
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("close", path, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("rename", path, err));
  }
  return Ok();
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", cur, errno));
  }
  return Ok();
}

Status MakePrivateDir(const std::string& path) {
  if (auto st = MakeDirs(path, 0700); !st) return st;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail("refusing " + path + ": not a directory");
  if (st.st_uid != ::geteuid()) return Fail("refusing " + path + ": it belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return Fail(SysError("chmod", path, errno));
  return Ok();
}

Result<std::string> HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return Fail("$HOME is not defined");
}

std::string ExpandHome(const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    auto home = HomeDir();
    if (home) return *home + path.substr(1);
  }
  return path;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace vx

// Runs a check as an unprivileged user, for tests of what the file system
// refuses to such a user: as root in a child process that first becomes
// nobody, otherwise in this process. The check's result comes back as a
// small number (an exit status for the child); 255 means the child could
// not drop its privileges.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vx::testing {

inline int RunUnprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid < 0) return 255;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

}  // namespace vx::testing

#include "lib/keyring/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "lib/base/files.h"

extern char** environ;

namespace vx::keyring::internal {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { Close(); }
  bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void Close() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]), fd[i] = -1;
  }
};

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  std::string path = Getenv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry is the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<RunResult> Run(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                      const std::vector<std::string>& env) {
  Pipe in, out, err;
  if ((input && !in.Open()) || !out.Open() || !err.Open()) return Fail(fmt::format("pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input) posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& o : env)
      if (entry.substr(0, entry.find('=') + 1) == std::string_view(o).substr(0, o.find('=') + 1)) overridden = true;
    if (!overridden) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(fmt::format("running {}: {}", argv[0], std::strerror(rc)));
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);

  RunResult res;
  size_t written = 0;
  if (!input) in.Close();
  // A child that stops reading must not kill us with SIGPIPE.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::vector<pollfd> fds;
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in.fd[1]) {
        ssize_t n = ::write(p.fd, input->data() + written, input->size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input->size()) in.CloseEnd(1);
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      std::string& dst = p.fd == out.fd[0] ? res.out : res.err;
      if (n > 0) dst.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) (p.fd == out.fd[0] ? out : err).CloseEnd(0);
    }
    if (in.fd[1] >= 0 && input && written == input->size()) in.CloseEnd(1);
  }
  in.Close();
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

}  // namespace vx::keyring::internal

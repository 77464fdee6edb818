#include "lib/browser/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "lib/base/files.h"

extern char** environ;

namespace vx::browser {

namespace {

constexpr size_t kMaxCauseLine = 300;

// The opener's output goes to an unlinked temporary file rather than a
// pipe: a browser it starts inherits the descriptor and may write to it
// long after we stop reading, and a closed pipe would kill it.
int OutputFile() {
  char tmpl[] = "/tmp/vx-browser-XXXXXX";
  int fd = ::mkostemp(tmpl, O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl);
  return fd;
}

std::string FirstLine(int fd) {
  std::string text;
  char buf[512];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::string line = text.substr(b, text.find('\n', b) - b);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() > kMaxCauseLine) line = line.substr(0, kMaxCauseLine) + "...";
  return line;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + ::strsignal(WTERMSIG(status));
  return "exit status " + std::to_string(status);
}

}  // namespace

Status OpenBrowser(const std::string& url, const Context& ctx, std::chrono::milliseconds patience) {
  std::vector<std::string> argv;
  std::istringstream words(Getenv("BROWSER"));
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty()) argv.push_back("xdg-open");
  argv.push_back(url);
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  int out = OutputFile();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    if (out >= 0) ::close(out);
    return Fail(std::string("exec: \"") + argv[0] + "\": " + std::strerror(rc));
  }

  const SteadyClock clock = ctx.Steady();
  const auto deadline = clock.After(patience);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (clock.Now() >= deadline || ctx.WaitFor(std::chrono::milliseconds(20))) break;
  }
  Status result = Ok();
  if (done == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::string cause = ExitText(status);
    if (out >= 0)
      if (std::string line = FirstLine(out); !line.empty()) cause += ": " + line;
    result = Fail(cause);
  }
  // Still running: a browser run directly as $BROWSER. It is reaped when we exit.
  if (out >= 0) ::close(out);
  return result;
}

}  // namespace vx::browser

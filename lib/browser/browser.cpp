#include "lib/browser/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/base/files.h"

extern char** environ;

namespace vx::browser {

Status OpenBrowser(const std::string& url) {
  std::vector<std::string> argv;
  std::istringstream words(Getenv("BROWSER"));
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty()) argv.push_back("xdg-open");
  argv.push_back(url);
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  // Standard output belongs to the command's documents: the opener's goes away.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(std::string("exec: \"") + argv[0] + "\": " + std::strerror(rc));
  // Reap the opener whenever it ends; a browser may run long after us.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return Ok();
}

}  // namespace vx::browser

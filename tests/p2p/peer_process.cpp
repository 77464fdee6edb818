#include "tests/p2p/peer_process.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vx::p2p::testing {

PeerProcess::PeerProcess(std::vector<std::string> argv, std::string cwd) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  signal(SIGPIPE, SIG_IGN);
}

PeerProcess::~PeerProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  if (pid_ > 0) {
    // Closing stdin ends the peer; kill it if it lingers.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void PeerProcess::Send(const std::string& line) {
  std::string l = line + "\n";
  if (in_fd_ >= 0) (void)!write(in_fd_, l.data(), l.size());
}

std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char tmp[4096];
    ssize_t n = read(out_fd_, tmp, sizeof tmp);
    if (n <= 0) return std::nullopt;
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

std::string PeerProcess::Command(const std::string& line, std::chrono::milliseconds timeout) {
  Send(line);
  auto r = ReadLine(timeout);
  return r ? *r : "ERR no answer to " + line;
}

std::string FindPeerProgram(const std::string& relative) {
  for (std::string base : {std::string(VX_SOURCE_DIR) + "/", std::string("./")}) {
    std::string p = base + relative;
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return p;
  }
  return "";
}

LogSink DebugLogSink() {
  if (!getenv("VX_P2P_DEBUG")) return {};
  return [](LogLevel, const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };
}

}  // namespace vx::p2p::testing

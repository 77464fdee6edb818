// A test peer program run as a child process, driven by lines on its
// standard input and answering with lines on its standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/p2p/host.h"

namespace vx::p2p::testing {

// With VX_P2P_DEBUG set, a sink that prints the host's lines to standard
// error; otherwise an empty one.
LogSink DebugLogSink();

class PeerProcess {
 public:
  // Starts argv[0] with the arguments; cwd empty means the current one.
  explicit PeerProcess(std::vector<std::string> argv, std::string cwd = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void Send(const std::string& line);
  // The next line of output, or nullopt on time-out or end of output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Sends a command and returns the first answer line ("OK ..." / "ERR ...").
  std::string Command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buf_;
};

// The path of a peer program built by scripts/setup-peers.sh, or "" when missing.
std::string FindPeerProgram(const std::string& relative);

}  // namespace vx::p2p::testing

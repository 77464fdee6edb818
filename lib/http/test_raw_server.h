// A loopback server for tests that answers every connection with the same
// raw bytes and then closes it: answers no well-behaved server gives, such
// as a body shorter than its Content-Length.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace vx::http {

// A listening socket on an ephemeral loopback port; *url is
// "http://127.0.0.1:<port>", left empty when the socket could not be set up.
inline int ListenOnLoopback(int backlog, std::string* url) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return fd;
  *url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return fd;
}

class RawAnswerServer {
 public:
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ListenOnLoopback(8, &url_);
    if (!url_.empty()) thread_ = std::thread([this] { Loop(); });
  }
  ~RawAnswerServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  // "http://127.0.0.1:<port>", empty when the socket could not be set up.
  const std::string& url() const { return url_; }

 private:
  void Loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      for (size_t off = 0; off < answer_.size();) {
        ssize_t n = ::write(c, answer_.data() + off, answer_.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::string answer_;
  int fd_ = -1;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback listener that takes connections (the kernel completes the
// handshakes) and never answers: a stalled server.
class StalledServer {
 public:
  StalledServer() { fd_ = ListenOnLoopback(64, &url_); }
  ~StalledServer() { ::close(fd_); }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;

  // "http://127.0.0.1:<port>", empty when the socket could not be set up.
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

}  // namespace vx::http

#include "lib/http/server.h"
#include "lib/base/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace vx::http {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

const char* StatusText(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Serialize(const ServerResponse& r) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, StatusText(r.status));
  for (const auto& [k, v] : r.headers.Entries()) out += k + ": " + v + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", r.body.size());
  out += r.body;
  return out;
}

// Splits "host:port" / "[v6]:port".
bool SplitHostPort(const std::string& addr, std::string* host, std::string* port) {
  if (!addr.empty() && addr[0] == '[') {
    size_t close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return false;
    *host = addr.substr(1, close - 1);
    *port = addr.substr(close + 2);
    return true;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  *host = addr.substr(0, colon);
  *port = addr.substr(colon + 1);
  return true;
}

std::string SockName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return fmt::format("[{}]:{}", buf, ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  return fmt::format("{}:{}", buf, ntohs(a->sin_port));
}

}  // namespace

void ServerResponse::Text(int code, std::string text) {
  status = code;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("X-Content-Type-Options", "nosniff");
  body = std::move(text);
}

void ServerResponse::Redirect(std::string location, int code) {
  status = code;
  headers.Set("Location", std::move(location));
  body.clear();
}

Result<ServerRequest> ParseRequestHead(std::string_view head) {
  ServerRequest req;
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return Fail("malformed HTTP request: no request line");
  std::string_view line = head.substr(0, eol);
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos || s1 == 0 || s2 == s1 + 1)
    return Fail("malformed HTTP request line");
  req.method = std::string(line.substr(0, s1));
  req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  std::string_view version = line.substr(s2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Fail("unsupported HTTP version");
  for (char c : req.method)
    if (c < 'A' || c > 'Z') return Fail("malformed HTTP method");
  if (req.target.empty() || req.target[0] != '/') return Fail("malformed HTTP request target");
  std::string_view target = req.target;
  size_t q = target.find('?');
  auto path = Unescape(target.substr(0, q), false);
  if (!path) return Fail(path.error());
  req.path = std::move(*path);
  if (q != std::string_view::npos) {
    req.raw_query = std::string(target.substr(q + 1));
    auto vals = Values::Parse(req.raw_query);
    if (!vals) return Fail(vals.error());
    req.query = std::move(*vals);
  }
  std::string_view rest = head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
    if (h.empty()) break;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail("malformed HTTP header");
    req.headers.Add(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1), " \t\r")));
  }
  return req;
}

struct Server::Impl {
  Handler handler;
  std::vector<int> listeners;
  int wake[2] = {-1, -1};
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  int next_id = 0;
  struct Conn {
    int fd;
    bool started;
  };
  std::map<int, Conn> conns;

  ~Impl() {
    for (int fd : listeners) ::close(fd);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  void HandleConn(int id, int fd, std::string remote) {
    std::string buf;
    if (auto head_end = ReadHead(id, fd, buf))
      if (auto resp = Answer(fd, buf, *head_end, std::move(remote))) WriteAll(fd, Serialize(*resp));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    std::lock_guard lk(mu);
    conns.erase(id);
    cv.notify_all();
  }

  // Reads into buf up to the blank line that ends the head and returns its
  // offset; nothing when the peer goes away or the head grows too large
  // (answered 431).
  std::optional<size_t> ReadHead(int id, int fd, std::string& buf) {
    char chunk[4096];
    while (true) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      if (buf.empty()) {
        std::lock_guard lk(mu);
        conns[id].started = true;
      }
      buf.append(chunk, static_cast<size_t>(n));
      if (size_t head_end = buf.find("\r\n\r\n"); head_end != std::string::npos) return head_end;
      if (buf.size() > kMaxHead) {
        WriteAll(fd, Serialize(ServerResponse{431, {}, {}}));
        return std::nullopt;
      }
    }
  }

  // The answer to the request whose head ends at head_end: the handler's,
  // or a refusal of the head or body. Nothing when the peer goes away while
  // the body comes.
  std::optional<ServerResponse> Answer(int fd, const std::string& buf, size_t head_end, std::string remote) {
    ServerResponse resp;
    auto req = ParseRequestHead(std::string_view(buf).substr(0, head_end + 2));
    if (!req) {
      resp.Text(400, "400 Bad Request");
      return resp;
    }
    req->remote = std::move(remote);
    std::string body = buf.substr(head_end + 4);
    if (!req->headers.Get("Transfer-Encoding").empty()) {
      resp.Text(501, "chunked request bodies are not supported");
      return resp;
    }
    if (std::string cl = req->headers.Get("Content-Length"); !cl.empty()) {
      size_t want = ContentLength(cl);
      if (want > kMaxBody) {
        resp.Text(413, "request body too large");
        return resp;
      }
      if (!ReadBody(fd, body, want)) return std::nullopt;
      if (body.size() > want) body.resize(want);
    }
    req->body = std::move(body);
    handler(*req, resp);
    return resp;
  }

  // The Content-Length value; more than kMaxBody for one that is too large
  // or not a number.
  static size_t ContentLength(const std::string& cl) {
    size_t want = 0;
    for (char c : cl) {
      if (c < '0' || c > '9' || want > kMaxBody) return kMaxBody + 1;
      want = want * 10 + static_cast<size_t>(c - '0');
    }
    return want;
  }

  // Reads until body holds want bytes; false when the peer goes away first.
  static bool ReadBody(int fd, std::string& body, size_t want) {
    char chunk[4096];
    while (body.size() < want) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      body.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
};

Server::Server(Handler handler) : impl_(std::make_shared<Impl>()) { impl_->handler = std::move(handler); }

Server::~Server() { (void)Shutdown(Context::Background()); }

Status Server::Listen(const std::vector<std::string>& addresses) {
  for (const auto& addr : addresses) {
    std::string host, port;
    if (!SplitHostPort(addr, &host, &port)) return Fail("listen tcp " + addr + ": missing port in address");
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_INET;
    int portnum = std::atoi(port.c_str());
    if (host.find(':') != std::string::npos) {
      family = AF_INET6;
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(portnum));
      if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return Fail("listen tcp " + addr + ": bad address");
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(portnum));
      if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return Fail("listen tcp " + addr + ": bad address");
      len = sizeof *a;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == EAFNOSUPPORT) continue;
      return Fail(fmt::format("listen tcp {}: socket: {}", addr, std::strerror(errno)));
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EADDRNOTAVAIL || e == EAFNOSUPPORT) continue;  // no such interface here
      return Fail(
          fmt::format("listen tcp {}: bind: {}", addr, e == EADDRINUSE ? "address already in use" : std::strerror(e)));
    }
    if (::listen(fd, 64) != 0) {
      int e = errno;
      ::close(fd);
      return Fail(fmt::format("listen tcp {}: listen: {}", addr, std::strerror(e)));
    }
    impl_->listeners.push_back(fd);
  }
  if (impl_->listeners.empty()) return Fail("listen: no address could be bound");
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  return Ok();
}

std::vector<std::string> Server::Addresses() const {
  std::vector<std::string> out;
  for (int fd : impl_->listeners) out.push_back(SockName(fd));
  return out;
}

Status Server::Serve() {
  auto impl = impl_;
  if (impl->listeners.empty()) return Fail("http: Serve called before Listen");
  std::vector<pollfd> fds;
  for (int fd : impl->listeners) fds.push_back({fd, POLLIN, 0});
  fds.push_back({impl->wake[0], POLLIN, 0});
  for (;;) {
    {
      std::lock_guard lk(impl->mu);
      if (impl->closed) {
        for (int fd : impl->listeners) ::close(fd);
        impl->listeners.clear();
        return Fail(ErrServerClosed);
      }
    }
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("http: poll: ") + std::strerror(errno));
    }
    if (fds.back().revents) continue;  // woken by Shutdown; the loop head sees closed
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_storage peer{};
      socklen_t plen = sizeof peer;
      int c = ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{30, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      char buf[INET6_ADDRSTRLEN] = {};
      if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, buf, sizeof buf);
      else inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, buf, sizeof buf);
      int id;
      {
        std::lock_guard lk(impl->mu);
        if (impl->closed) {
          ::close(c);
          continue;
        }
        id = impl->next_id++;
        impl->conns[id] = Impl::Conn{c, false};
      }
      std::thread([impl, id, c, remote = std::string(buf)] { impl->HandleConn(id, c, remote); }).detach();
    }
  }
}

Status Server::Shutdown(const Context& ctx) {
  auto impl = impl_;
  {
    std::lock_guard lk(impl->mu);
    if (!impl->closed) {
      impl->closed = true;
      if (impl->wake[1] >= 0) {
        char b = 1;
        (void)!::write(impl->wake[1], &b, 1);
      }
    }
    for (auto& [id, c] : impl->conns)
      if (!c.started) ::shutdown(c.fd, SHUT_RDWR);
  }
  std::unique_lock lk(impl->mu);
  while (!impl->conns.empty()) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    impl->cv.wait_for(lk, std::chrono::milliseconds(50));
  }
  return Ok();
}

}  // namespace vx::http

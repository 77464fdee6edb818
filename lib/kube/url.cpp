#include "lib/kube/url.h"

#include <arpa/inet.h>

namespace vx::kube {

std::string URL::Authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + port;
}

Result<URL> ParseURL(const std::string& text) {
  URL u;
  std::string_view rest = text;
  auto sep = rest.find("://");
  if (sep == std::string_view::npos) {
    u.scheme = "https";
  } else {
    u.scheme = std::string(rest.substr(0, sep));
    for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest.remove_prefix(sep + 3);
  }
  if (u.scheme != "https" && u.scheme != "http") return Fail("unsupported URL scheme \"" + u.scheme + "\" in " + text);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return Fail("user information is not allowed in URL " + text);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Fail("invalid IPv6 host in URL " + text);
    u.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return Fail("invalid host in URL " + text);
      u.port = std::string(authority.substr(1));
    }
  } else {
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      u.host = std::string(authority.substr(0, colon));
      u.port = std::string(authority.substr(colon + 1));
    } else {
      u.host = std::string(authority);
    }
  }
  if (u.host.empty()) return Fail("no host in URL " + text);
  for (char c : u.port)
    if (c < '0' || c > '9') return Fail("invalid port in URL " + text);
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  if (u.port.size() > 5 || std::stoi(u.port) > 65535 || std::stoi(u.port) == 0) return Fail("invalid port in URL " + text);
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  u.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(rest.substr(q + 1));
  unsigned char buf[16];
  u.host_is_ip = inet_pton(AF_INET, u.host.c_str(), buf) == 1 || inet_pton(AF_INET6, u.host.c_str(), buf) == 1;
  return u;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  bool aslash = !a.empty() && a.back() == '/';
  bool bslash = !b.empty() && b.front() == '/';
  if (aslash && bslash) return std::string(a) + std::string(b.substr(1));
  if (!aslash && !bslash) return std::string(a) + "/" + std::string(b);
  return std::string(a) + std::string(b);
}

std::string JoinQuery(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return std::string(a) + std::string(b);
  return std::string(a) + "&" + std::string(b);
}

void SplitRequestTarget(std::string_view target, std::string* path, std::string* query) {
  auto scheme = target.find("://");
  if (scheme != std::string_view::npos && target.front() != '/') {
    auto slash = target.find_first_of("/?", scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto q = target.find('?');
  *path = std::string(target.substr(0, q));
  *query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
}

}  // namespace vx::kube

#include "lib/kube/url.h"

#include "lib/base/text.h"

namespace vx::kube {

Result<vx::http::URL> ParseServerURL(const std::string& text) {
  std::string_view rest = text;
  auto sep = rest.find("://");
  std::string scheme = "https";
  if (sep != std::string_view::npos) {
    scheme = ToLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  if (scheme != "https" && scheme != "http") return Fail("unsupported URL scheme \"" + scheme + "\" in " + text);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return Fail("user information is not allowed in URL " + text);
  auto parsed = vx::http::ParseURL(scheme + "://" + std::string(rest));
  if (!parsed) {
    if (!authority.empty() && authority.front() == '[') {
      if (authority.find(']') == std::string_view::npos) return Fail("invalid IPv6 host in URL " + text);
      if (authority.back() != ']' && authority.find("]:") == std::string_view::npos)
        return Fail("invalid host in URL " + text);
    }
    return Fail("invalid port in URL " + text);
  }
  vx::http::URL u = std::move(*parsed);
  if (u.host.empty()) return Fail("no host in URL " + text);
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  if (u.port.size() > 5 || std::stoi(u.port) > 65535 || std::stoi(u.port) == 0)
    return Fail("invalid port in URL " + text);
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

#include "worker/relay_proxy.h"

#include "lib/base/text.h"
#include "lib/http/url.h"

namespace vx::worker {

Result<p2p::HttpProxy> ParseProxyURL(const std::string& text) {
  // Messages name the proxy without what may be a password.
  auto bad = [](const std::string& why) { return Fail("proxy URL: " + why); };
  p2p::HttpProxy p;
  std::string_view rest = text;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    p.scheme = ToLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  if (p.scheme != "http" && p.scheme != "https")
    return bad("scheme \"" + p.scheme + "\" cannot tunnel the relay connection (http and https can)");
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    auto colon = info.find(':');
    auto user = http::Unescape(info.substr(0, colon), false);
    auto pass = http::Unescape(colon == std::string_view::npos ? "" : info.substr(colon + 1), false);
    if (!user || !pass) return bad("malformed escape in the user information");
    p.user = *user;
    p.password = *pass;
  }
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    p.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return bad("text after the IPv6 address");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    auto colon = rest.rfind(':');
    p.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (p.host.empty()) return bad("no host");
  if (port.empty()) {
    p.port = p.scheme == "https" ? 443 : 1080;
  } else {
    int n = 0;
    if (port.size() > 5 || !ReadDigits(port, 0, port.size(), &n) || n < 1 || n > 65535)
      return bad("invalid port \"" + std::string(port) + "\"");
    p.port = static_cast<uint16_t>(n);
  }
  return p;
}

p2p::ProxyChooser RelayProxyChooser(http::EnvLookup env) {
  return [env = std::move(env)](const std::string& host) -> Result<std::optional<p2p::HttpProxy>> {
    auto url = http::ProxyFromEnv("https", host, env);
    if (!url) return std::optional<p2p::HttpProxy>();
    auto proxy = ParseProxyURL(*url);
    if (!proxy) return Fail(proxy.error());
    return std::optional<p2p::HttpProxy>(std::move(*proxy));
  };
}

}  // namespace vx::worker

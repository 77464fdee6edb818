#include "lib/kube/env_proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/base/text.h"

namespace vx::kube {

namespace {

// Parses an IPv4 or IPv6 address into 16 bytes (IPv4 mapped); false if not an address.
bool ParseIP(const std::string& s, unsigned char out[16], bool* v4) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, buf, 4);
    *v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) {
    *v4 = false;
    return true;
  }
  return false;
}

bool InCIDR(const std::string& cidr, const std::string& host) {
  auto slash = cidr.find('/');
  unsigned char net[16], ip[16];
  bool net_v4, ip_v4;
  if (!ParseIP(cidr.substr(0, slash), net, &net_v4) || !ParseIP(host, ip, &ip_v4)) return false;
  int bits;
  try {
    bits = std::stoi(cidr.substr(slash + 1));
  } catch (...) {
    return false;
  }
  if (net_v4) bits += 96;
  if (bits < 0 || bits > 128) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((net[byte] >> bit) & 1) != ((ip[byte] >> bit) & 1)) return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (ToLower(host) == "localhost") return true;
  unsigned char ip[16];
  bool v4;
  if (!ParseIP(host, ip, &v4)) return false;
  if (v4) return ip[12] == 127;
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, loop6, 16) == 0;
}

}  // namespace

bool NoProxyMatches(const std::string& no_proxy, const std::string& host_in, const std::string& port) {
  std::string host = ToLower(host_in);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = ToLower(Trim(std::string_view(no_proxy).substr(start, end - start), " \t"));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (InCIDR(entry, host)) return true;
      continue;
    }
    // An optional port: "name:port", "[v6]:port"; a bare IPv6 address has colons of its own.
    std::string entry_port;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close != std::string::npos) {
        if (close + 1 < entry.size() && entry[close + 1] == ':') entry_port = entry.substr(close + 2);
        entry = entry.substr(1, close - 1);
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      entry_port = entry.substr(entry.find(':') + 1);
      entry = entry.substr(0, entry.find(':'));
    }
    if (!entry_port.empty() && entry_port != port) continue;
    unsigned char a[16], b[16];
    bool av4, bv4;
    if (ParseIP(entry, a, &av4)) {
      if (ParseIP(host, b, &bv4) && std::memcmp(a, b, 16) == 0) return true;
      continue;
    }
    if (entry.front() == '.') {
      if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0) return true;
      continue;
    }
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string ProxyFromEnvironment(const vx::http::URL& server,
                                 const std::function<std::string(const char*)>& getenv_in) {
  auto getenv = getenv_in ? getenv_in : [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  auto first = [&](const char* a, const char* b) {
    std::string v = getenv(a);
    return v.empty() ? getenv(b) : v;
  };
  if (IsLoopback(server.host)) return "";
  std::string proxy =
      server.scheme == "https" ? first("HTTPS_PROXY", "https_proxy") : first("HTTP_PROXY", "http_proxy");
  proxy = std::string(Trim(proxy, " \t"));
  if (proxy.empty()) return "";
  if (NoProxyMatches(first("NO_PROXY", "no_proxy"), server.host, server.port)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace vx::kube

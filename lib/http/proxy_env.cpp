#include "lib/http/proxy_env.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/text.h"

namespace vx::http {
namespace {

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// Whether the first `bits` bits of two addresses of len bytes are equal.
bool PrefixEqual(const unsigned char* a, const unsigned char* b, size_t len, unsigned bits) {
  size_t whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  unsigned rest = bits % 8;
  if (rest == 0 || whole >= len) return true;
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// An IPv4 host within the entry "address[/bits]".
bool AddressMatches(const std::string& host, std::string_view entry) {
  std::string net(entry);
  const unsigned max_bits = 32;
  unsigned bits = 0;
  if (auto slash = net.find('/'); slash != std::string::npos) {
    bits = static_cast<unsigned>(std::atoi(net.c_str() + slash + 1));
    net.resize(slash);
  }
  if (bits == 0) bits = max_bits;
  if (bits > max_bits) return false;
  unsigned char a[4], b[4];
  if (inet_pton(AF_INET, host.c_str(), a) != 1 || inet_pton(AF_INET, net.c_str(), b) != 1) return false;
  return PrefixEqual(a, b, max_bits / 8, bits);
}

bool NameMatches(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == name.size()) return EqualFold(entry, name);
  if (entry.size() < name.size())
    return name[name.size() - entry.size() - 1] == '.' && EqualFold(entry, name.substr(name.size() - entry.size()));
  return false;
}

std::optional<std::string> FirstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (auto v = env(n); v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host_in) {
  if (no_proxy.empty() || host_in.empty()) return false;
  if (no_proxy == "*") return true;
  std::string host(host_in);
  unsigned char probe[4];
  const bool v4 = inet_pton(AF_INET, host.c_str(), probe) == 1;
  if (!v4 && host.back() == '.') host.pop_back();
  size_t p = 0;
  while (p < no_proxy.size()) {
    while (p < no_proxy.size() && IsSeparator(no_proxy[p])) ++p;
    size_t start = p;
    while (p < no_proxy.size() && !IsSeparator(no_proxy[p])) ++p;
    std::string_view entry = no_proxy.substr(start, p - start);
    if (!entry.empty() && (v4 ? AddressMatches(host, entry) : NameMatches(host, entry))) return true;
  }
  return false;
}

std::optional<std::string> ProxyFromEnv(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  std::string lower = ToLower(scheme) + "_proxy";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For http only the lower-case name counts (HTTP_PROXY may be set by a web server's CGI caller).
  auto proxy = lower == "http_proxy" ? FirstSet(env, {lower.c_str()}) : FirstSet(env, {lower.c_str(), upper.c_str()});
  if (!proxy) proxy = FirstSet(env, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  auto no_proxy = FirstSet(env, {"no_proxy", "NO_PROXY"});
  if (no_proxy && NoProxyMatches(*no_proxy, host)) return std::nullopt;
  return proxy;
}

}  // namespace vx::http

// The relay URL is read by the rules of the URL parser the worker has always
// used (libcurl's, as of 7.88), so that the text every call starts with and
// the error a bad URL gives stay what they were: the scheme is lower-cased,
// port digits and numeric IPv4 forms are normalised, an IPv6 address is
// shortened when that makes it shorter, dot segments are removed from the
// path, and user information and the host's case are kept.
#include "worker/base_url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "lib/base/text.h"
#include "lib/http/url.h"

namespace vx::worker {
namespace {

constexpr size_t kMaxScheme = 40;
constexpr std::string_view kBadPort = "Port number was not a decimal number between 0 and 65535";

bool IsSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

bool IsControlOrBlank(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Control characters, blanks and DEL are refused in every part.
bool HasControlOrBlank(std::string_view s) {
  for (unsigned char c : s)
    if (IsControlOrBlank(c)) return true;
  return false;
}

bool IsBadHostChar(unsigned char c) {
  return IsControlOrBlank(c) || std::strchr("!\"$&'()*+,;<=>[\\]^`{}/:@?#", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A host name is percent-decoded where "%XX" is a valid escape; any other
// "%" stays, and is written back as "%25".
std::string DecodeHostName(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string EncodeHostName(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '%' ? std::string("%25") : std::string(1, c);
  return out;
}

// 127.1, 0x7f.1 and 2130706433 are all 127.0.0.1; anything else stays as
// it is. Numeric forms are read before any percent-decoding.
std::string NormaliseIPv4(const std::string& host) {
  in_addr a;
  char buf[INET_ADDRSTRLEN];
  if (host.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos || inet_aton(host.c_str(), &a) != 1 ||
      !inet_ntop(AF_INET, &a, buf, sizeof buf))
    return host;
  return buf;
}

// The text between the brackets: an IPv6 address, optionally "%25" (or a
// bare "%") and a zone. Empty when it is not one.
std::string ParseIPv6(std::string_view inner) {
  size_t pct = inner.find('%');
  std::string addr(inner.substr(0, pct));
  in6_addr a;
  char buf[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, addr.c_str(), &a) != 1) return "";
  if (inet_ntop(AF_INET6, &a, buf, sizeof buf) && std::strlen(buf) < addr.size()) addr = buf;
  if (pct == std::string_view::npos) return addr;
  std::string_view zone = inner.substr(pct + 1);
  if (zone.size() > 2 && zone.substr(0, 2) == "25") zone.remove_prefix(2);
  if (zone.empty()) return "";
  return addr + "%25" + std::string(zone);
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  auto drop_last = [&out] { out.erase(std::min(out.size(), out.rfind('/'))); };
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../") {
      in.remove_prefix(3);
      drop_last();
    } else if (in == "/..") {
      in = "/";
      drop_last();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

// Why a URL is refused; nothing when the part read is fine.
using Refusal = std::optional<std::string_view>;

// "scheme:" and one to three slashes; *rest becomes what follows them.
Refusal ReadScheme(std::string_view url, http::URL& u, std::string_view& rest) {
  size_t colon = 0;
  while (colon < url.size() && IsSchemeChar(url[colon])) ++colon;
  if (colon == 0 || colon > kMaxScheme || colon == url.size() || url[colon] != ':') return "Bad scheme";
  size_t slashes = 0;
  while (colon + 1 + slashes < url.size() && url[colon + 1 + slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return "Unsupported number of slashes following scheme";
  u.scheme = ToLower(url.substr(0, colon));
  rest = url.substr(colon + 1 + slashes);
  return std::nullopt;
}

// What follows the authority, checked from the end: fragment, query, path.
Refusal ReadPathQueryFragment(std::string_view rest, http::URL& u) {
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (HasControlOrBlank(u.fragment)) return "Bad fragment";
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (HasControlOrBlank(u.raw_query)) return "Bad query";
  }
  if (HasControlOrBlank(rest)) return "Bad path";
  u.path = RemoveDotSegments(rest.empty() ? std::string_view("/") : rest);
  return std::nullopt;
}

// Takes the user information off the authority into *user_info, as given
// and with its "@".
Refusal TakeUserInfo(std::string_view& authority, std::string& user_info) {
  size_t at = authority.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user = authority.substr(0, at);
  size_t pc = user.find(':');
  if (HasControlOrBlank(user.substr(0, pc))) return "Bad user";
  if (pc != std::string_view::npos && HasControlOrBlank(user.substr(pc + 1))) return "Bad password";
  user_info = std::string(authority.substr(0, at + 1));
  authority.remove_prefix(at + 1);
  return std::nullopt;
}

// Takes the port off host ("name:port", "[v6]:port") into u.port, its
// digits without leading zeros.
Refusal TakePort(std::string_view& host, http::URL& u) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    // Without its "]" the host is refused later as a bad address.
    if (size_t close = host.find(']'); close != std::string_view::npos) {
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after.empty() && after.front() != ':') return kBadPort;
      if (!after.empty()) port = after.substr(1);
    }
  } else if (size_t pc = host.find(':'); pc != std::string_view::npos) {
    port = host.substr(pc + 1);
    host = host.substr(0, pc);
  }
  if (port.empty()) return std::nullopt;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return kBadPort;
  size_t first = port.find_first_not_of('0');
  std::string digits = first == std::string_view::npos ? "0" : std::string(port.substr(first));
  if (digits.size() > 5 || std::stoi(digits) > 65535) return kBadPort;
  u.port = digits;
  return std::nullopt;
}

// An IPv6 address in brackets, shortened; a numeric IPv4 form normalised;
// else a host name, percent-decoded and checked.
Refusal ReadHost(std::string_view host, http::URL& u) {
  if (host.empty()) return "No host part in the URL";
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return "Bad IPv6 address";
    if (HasControlOrBlank(host)) return "Bad hostname";
    u.host = ParseIPv6(host.substr(1, host.size() - 2));
    if (u.host.empty()) return "Bad IPv6 address";
    return std::nullopt;
  }
  std::string name(host);
  if (std::string v4 = NormaliseIPv4(name); v4 != name) {
    u.host = v4;
    return std::nullopt;
  }
  name = DecodeHostName(host);
  for (unsigned char c : name)
    if (IsBadHostChar(c)) return "Bad hostname";
  u.host = EncodeHostName(name);
  return std::nullopt;
}

}  // namespace

Result<BaseURL> ParseBaseURL(const std::string& url) {
  auto fail = [&url](std::string_view why) -> Result<BaseURL> {
    return Fail("parse \"" + http::RedactURL(url) + "\": " + std::string(why));
  };
  http::URL u;
  std::string_view rest;
  if (auto why = ReadScheme(url, u, rest)) return fail(*why);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  if (authority.empty()) return fail("No host part in the URL");
  // The parts are checked from the end: fragment, query, path, user
  // information, port, host.
  if (auto why = ReadPathQueryFragment(rest, u)) return fail(*why);
  std::string user_info;  // with its "@" when there is one
  if (auto why = TakeUserInfo(authority, user_info)) return fail(*why);
  std::string_view host = authority;
  if (auto why = TakePort(host, u)) return fail(*why);
  if (auto why = ReadHost(host, u)) return fail(*why);

  BaseURL out{u.scheme, u.String()};
  out.text.insert(u.scheme.size() + 3, user_info);
  while (!out.text.empty() && out.text.back() == '/') out.text.pop_back();
  return out;
}

}  // namespace vx::worker

#include "lib/http/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "lib/base/text.h"

namespace vx::http {

// A lone "." or ".." is escaped too: as a segment it would change the path.
std::string PathEscape(std::string_view s) {
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return PercentEncode(s, "$&+:=@");
}

std::string QueryEscape(std::string_view s) {
  std::string out = PercentEncode(s, " ");
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return Fail("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
      int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void Values::Set(const std::string& name, std::string value) {
  std::erase_if(items_, [&](const auto& kv) { return kv.first == name; });
  items_.emplace_back(name, std::move(value));
}

std::string Values::Get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (k == name) return v;
  return {};
}

bool Values::Has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& kv) { return kv.first == name; });
}

std::string Values::Encode() const {
  auto sorted = items_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

Result<Values> Values::Parse(std::string_view query) {
  Values vals;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = Unescape(part.substr(0, eq), true);
    if (!key) return Fail(key.error());
    std::string value;
    if (eq != std::string_view::npos) {
      auto v = Unescape(part.substr(eq + 1), true);
      if (!v) return Fail(v.error());
      value = std::move(*v);
    }
    vals.Add(std::move(*key), std::move(value));
  }
  return vals;
}

std::string URL::HostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

std::string URL::HostHeader() const {
  bool default_port = port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  return default_port ? URL{.host = host}.HostPort() : HostPort();
}

std::string URL::String() const {
  std::string out = scheme + "://" + HostPort() + path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string RedactURL(std::string_view s) {
  size_t scheme_end = s.find("://");
  size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t end = s.find_first_of("/?#", start);
  std::string_view authority = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos || scheme_end == std::string_view::npos) return std::string(s);
  return std::string(s.substr(0, start)) + "xxxxx" + std::string(s.substr(start + at));
}

Result<URL> ParseURL(std::string_view s) {
  URL u;
  size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return Fail("parse \"" + RedactURL(s) + "\": missing protocol scheme");
  u.scheme = ToLower(s.substr(0, colon));
  for (char c : u.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return Fail("parse \"" + RedactURL(s) + "\": invalid scheme");
  std::string_view rest = s.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("parse \"" + RedactURL(s) + "\": missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail("parse \"" + RedactURL(s) + "\": invalid port");
      u.port = std::string(after.substr(1));
    }
  } else {
    size_t pc = authority.rfind(':');
    u.host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) u.port = std::string(authority.substr(pc + 1));
  }
  for (char c : u.port)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return Fail("parse \"" + RedactURL(s) + "\": invalid port \":" + u.port + "\" after host");
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  return u;
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string WithTrailingSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string JoinBasePath(const std::string& base_with_slash, std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base_with_slash + std::string(path);
}

}  // namespace vx::http

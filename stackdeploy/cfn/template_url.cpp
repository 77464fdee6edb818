// Whether a template text is a URL, by the grammar the standard URL parser
// applies: bodies written in YAML or JSON span several lines (control
// characters) or start with "Key:" (a colon in a scheme-less first path
// segment), so they never parse; https links do.
#include <cctype>
#include <string>
#include <string_view>

#include "stackdeploy/cfn/cfn.h"

namespace vx::stackdeploy::cfn {

namespace {

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

enum class Part { Host, User, Path, Fragment };

bool Alnum(unsigned char c) { return std::isalnum(c) && c < 0x80; }

// Whether the URL writer escapes c in this part.
bool ShouldEscape(unsigned char c, Part part) {
  if (Alnum(c)) return false;
  if (part == Part::Host && std::string_view("!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos)
    return false;
  if (c == '-' || c == '_' || c == '.' || c == '~') return false;
  if (std::string_view("$&+,/:;=?@").find(static_cast<char>(c)) != std::string_view::npos) {
    switch (part) {
      case Part::Path: return c == '?';
      case Part::User: return c == '@' || c == '/' || c == '?' || c == ':';
      case Part::Fragment: return false;
      case Part::Host: break;
    }
  }
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Written as is: every character allowed there or a percent escape.
bool ValidEncoded(std::string_view s, Part part) {
  for (unsigned char c : s) {
    if (std::string_view("!$&'()*+,;=:@[]%").find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (ShouldEscape(c, part)) return false;
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Escape(std::string_view s, Part part) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!ShouldEscape(c, part)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A path or fragment: kept as written when valid, else escaped afresh.
std::string Rewrite(std::string_view raw, Part part) {
  if (ValidEncoded(raw, part)) return std::string(raw);
  return Escape(Unescape(raw), part);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s)
    if (!Alnum(c) && std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return ValidEscapes(s);
}

bool ValidHostChars(std::string_view host, bool bracketed) {
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      // Outside an IPv6 zone only escapes of "%" or of non-ASCII bytes.
      if (i + 2 >= host.size()) return false;
      if (!bracketed && Unhex(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return false;
      i += 2;
      continue;
    }
    if (c < 0x80 && ShouldEscape(c, Part::Host)) return false;
  }
  return true;
}

bool ValidAuthority(std::string_view auth) {
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    if (!ValidUserinfo(auth.substr(0, at))) return false;
    auth = auth.substr(at + 1);
  }
  if (!ValidEscapes(auth)) return false;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return false;
    if (!ValidHostChars(auth.substr(0, close + 1), true)) return false;
    auth = auth.substr(close + 1);
    if (auth.empty()) return true;
    if (auth.front() != ':') return false;
    auth.remove_prefix(1);
    for (char c : auth)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    for (char c : auth.substr(colon + 1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return ValidHostChars(auth, false);
}

}  // namespace

bool IsTemplateURL(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(s.substr(hash + 1))) return false;
    s = s.substr(0, hash);
  }
  if (s == "*") return true;
  bool has_scheme = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      has_scheme = true;
      s = s.substr(i + 1);
    }
    break;
  }
  if (auto q = s.find('?'); q != std::string_view::npos) s = s.substr(0, q);
  if (s.empty() || s.front() != '/') {
    if (has_scheme) return true;  // opaque
    auto first_segment = s.substr(0, s.find('/'));
    if (first_segment.find(':') != std::string_view::npos) return false;
    return ValidEscapes(s);
  }
  if (s.starts_with("//") && (has_scheme || !s.starts_with("///"))) {
    s.remove_prefix(2);
    auto slash = s.find('/');
    if (!ValidAuthority(s.substr(0, slash))) return false;
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
  }
  return ValidEscapes(s);
}

std::string SerializeTemplateURL(std::string_view s) {
  if (s == "*") return "*";
  std::string fragment;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    if (!Unescape(s.substr(hash + 1)).empty()) fragment = "#" + Rewrite(s.substr(hash + 1), Part::Fragment);
    s = s.substr(0, hash);
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) {
      for (char k : s.substr(0, i)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
      out += ':';
      s = s.substr(i + 1);
    }
    break;
  }
  const bool has_scheme = !out.empty();
  std::string query;
  if (auto q = s.find('?'); q != std::string_view::npos) {
    query = std::string(s.substr(q));
    s = s.substr(0, q);
  }
  if (has_scheme && !s.starts_with("/")) return out + std::string(s) + query + fragment;  // opaque
  if (s.starts_with("//") && (has_scheme || !s.starts_with("///"))) {
    s.remove_prefix(2);
    auto slash = s.find('/');
    std::string_view auth = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    std::string user;
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      std::string_view info = auth.substr(0, at);
      auto colon = info.find(':');
      user = Escape(Unescape(info.substr(0, colon)), Part::User);
      if (colon != std::string_view::npos) user += ":" + Escape(Unescape(info.substr(colon + 1)), Part::User);
      user += "@";
      auth = auth.substr(at + 1);
    }
    std::string host = Escape(Unescape(auth), Part::Host);
    if (!host.empty() || !s.empty() || !user.empty()) out += "//";
    out += user + host;
  }
  out += Rewrite(s, Part::Path);
  return out + query + fragment;
}

}  // namespace vx::stackdeploy::cfn
